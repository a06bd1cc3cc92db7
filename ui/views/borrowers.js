// Borrowers: a searchable list with active loans and balances, the register and edit form with
// every field the loan book keeps, and one borrower's profile with their loans.
import { Post } from '../api.js';
import { h, Clear, Icon, Field, ErrorBox, ShowError, Card, EmptyState } from '../dom.js';
import { AmountInput, TextInput, ReadAmount, CheckNumbers, Busy } from '../forms.js';
import { Count, KES, NiceDate } from '../format.js';
import { store, FindBorrower, SearchLoans, SnapshotIsPartial } from '../store.js';
import { LoanTable } from './loans.js';

const kCollateralTypes = ['Guarantor', 'Logbook', 'Title Deed', 'Electronics', 'Household/Stock'];

function Matches(b, q) {
  if (!q) return true;
  const hay = [b.fullName, b.borrowerCode, b.nationalId, b.phone, b.businessEmployer].join(' ').toLowerCase();
  return q.toLowerCase().split(/\s+/).filter(Boolean).every((w) => hay.includes(w));
}

// ---- list -----------------------------------------------------------------------------------

function ListView(root, ctx, query) {
  const search = h('input', {
    type: 'search', class: 'search', placeholder: 'Search name, code, ID or phone', 'aria-label': 'Search borrowers',
    value: query.get('q') || '',
  });
  const count = h('p', { class: 'muted small' });
  const body = h('div');
  root.append(
    h('div', { class: 'page-head' },
      h('div', null, h('h1', null, 'Borrowers'), count),
      h('div', { class: 'page-actions' },
        h('a', { class: 'btn btn-primary', href: '#/borrowers/new' }, Icon('user-plus'), h('span', null, 'Register borrower')))),
    h('div', { class: 'toolbar' }, h('div', { class: 'search-wrap' }, Icon('magnifying-glass'), search)),
    body);

  function Draw() {
    const all = store.state.borrowers || [];
    const rows = all.filter((b) => Matches(b, search.value.trim()));
    count.textContent = search.value.trim() ? `${Count(rows.length)} of ${Count(all.length)} borrowers` : `${Count(all.length)} registered`;
    Clear(body);
    if (!all.length) {
      body.append(EmptyState('users', 'No borrowers yet', 'Register the first borrower to start lending.',
        h('a', { class: 'btn btn-primary', href: '#/borrowers/new' }, Icon('user-plus'), h('span', null, 'Register borrower'))));
      return;
    }
    if (!rows.length) {
      body.append(EmptyState('magnifying-glass', 'No match', `No borrower matches “${search.value.trim()}”.`));
      return;
    }
    body.append(h('div', { class: 'table-wrap' }, h('table', { class: 'table table-cards', 'data-testid': 'borrower-table' },
      h('thead', null, h('tr', null, h('th', null, 'Borrower'), h('th', null, 'Phone'), h('th', null, 'National ID'),
        h('th', { class: 'num' }, 'Active loans'), h('th', { class: 'num' }, 'Balance'), h('th', null, h('span', { class: 'sr-only' }, 'Open')))),
      h('tbody', null, rows.map((b) => h('tr', { class: 'row-link', onclick: (ev) => { if (!ev.target.closest('a')) ctx.go(`#/borrowers/${b.id}`); } },
        h('td', { 'data-label': 'Borrower' }, h('a', { href: `#/borrowers/${b.id}`, class: 'strong' }, b.fullName), h('div', { class: 'muted small' }, b.borrowerCode)),
        h('td', { 'data-label': 'Phone' }, b.phone),
        h('td', { 'data-label': 'National ID' }, b.nationalId),
        h('td', { 'data-label': 'Active loans', class: 'num' }, Count(b.activeLoanCount)),
        h('td', { 'data-label': 'Balance', class: 'num strong' }, KES(b.activeBalanceKES)),
        h('td', { class: 'chev' }, Icon('chevron-right'))))))));
  }
  search.addEventListener('input', () => {
    Draw();
    history.replaceState(null, '', `#/borrowers${search.value.trim() ? `?q=${encodeURIComponent(search.value.trim())}` : ''}`);
  });
  Draw();
  return { Update: Draw };
}

// ---- register / edit form -------------------------------------------------------------------

function BorrowerForm(root, ctx, borrower) {
  const b = borrower || {};
  const editing = Boolean(borrower);
  const f = {
    fullName: TextInput('fullName', b.fullName, { required: true, autocomplete: 'off' }),
    nationalId: TextInput('nationalId', b.nationalId, { required: true, autocomplete: 'off' }),
    phone: h('input', { type: 'tel', name: 'phone', value: b.phone || '', required: true, autocomplete: 'off', placeholder: '07XX XXX XXX' }),
    businessEmployer: TextInput('businessEmployer', b.businessEmployer, { placeholder: 'Self-Employed' }),
    creditLimitKES: AmountInput('creditLimitKES', b.creditLimitKES || '', { placeholder: '0 = no limit' }),
    collateralType: h('input', { type: 'text', name: 'collateralType', list: 'collateral-types', value: b.collateralType || 'Guarantor' }),
    collateralDesc: TextInput('collateralDesc', b.collateralDesc, { placeholder: 'e.g. KCA 123X, Toyota Probox' }),
    collateralValueKES: AmountInput('collateralValueKES', b.collateralValueKES || ''),
    notes: h('textarea', { name: 'notes', rows: 3 }, b.notes || ''),
  };
  const error = ErrorBox();
  const submit = h('button', { type: 'submit', class: 'btn btn-primary' }, Icon('floppy-disk'), h('span', null, editing ? 'Save changes' : 'Register borrower'));
  const form = h('form', { class: 'form', novalidate: true, 'data-testid': 'borrower-form' },
    h('datalist', { id: 'collateral-types' }, kCollateralTypes.map((t) => h('option', { value: t }))),
    h('fieldset', null, h('legend', null, 'Identity'),
      h('div', { class: 'form-grid' },
        Field('Full name', f.fullName),
        Field('National ID or passport', f.nationalId, 'Letters, digits and dashes; one borrower per ID.'),
        Field('Phone', f.phone, 'Saved as +254…'),
        Field('Business or employer', f.businessEmployer))),
    h('fieldset', null, h('legend', null, 'Credit and collateral'),
      h('div', { class: 'form-grid' },
        Field('Credit limit (KES)', f.creditLimitKES, 'Most principal this borrower may owe at once; 0 means no limit.'),
        Field('Collateral type', f.collateralType),
        Field('Collateral description', f.collateralDesc),
        Field('Collateral value (KES)', f.collateralValueKES))),
    Field('Notes', f.notes),
    error,
    h('div', { class: 'form-actions' }, submit,
      h('a', { class: 'btn btn-ghost', href: editing ? `#/borrowers/${b.id}` : '#/borrowers' }, 'Cancel')));

  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    Busy(submit, async () => {
      ShowError(error, '');
      const creditLimit = ReadAmount(f.creditLimitKES);
      const collateralValue = ReadAmount(f.collateralValueKES);
      const bad = CheckNumbers([['Credit limit', creditLimit, f.creditLimitKES], ['Collateral value', collateralValue, f.collateralValueKES]]);
      if (bad) { ShowError(error, bad); return; }
      const known = new Set((store.state.borrowers || []).map((x) => Number(x.id)));
      try {
        const res = await Post('/api/borrower', {
          id: editing ? Number(b.id) : 0,
          fullName: f.fullName.value,
          nationalId: f.nationalId.value,
          phone: f.phone.value,
          businessEmployer: f.businessEmployer.value,
          creditLimitKES: creditLimit,
          collateralType: f.collateralType.value,
          collateralDesc: f.collateralDesc.value,
          collateralValueKES: collateralValue,
          notes: f.notes.value,
        });
        // Registering a national ID that is already on the book updates that borrower.
        if (!editing && known.has(Number(res.borrowerId))) {
          ctx.toast(`A borrower with this ID was already registered (${res.borrowerCode}); their details were updated.`, 'info');
        } else {
          ctx.toast(editing ? `Saved ${res.borrowerCode}.` : `Registered ${res.borrowerCode}.`, 'success');
        }
        await ctx.refresh();
        ctx.go(`#/borrowers/${res.borrowerId}`);
      } catch (e) {
        ShowError(error, e.message);
        error.scrollIntoView({ block: 'nearest' });
      }
    });
  });

  root.append(
    h('div', { class: 'page-head' },
      h('div', null,
        h('a', { class: 'back', href: editing ? `#/borrowers/${b.id}` : '#/borrowers' }, Icon('arrow-left'), h('span', null, editing ? b.fullName : 'Borrowers')),
        h('h1', null, editing ? `Edit ${b.borrowerCode}` : 'Register borrower'))),
    Card(null, null, form));
  f.fullName.focus();
  return {};
}

// ---- profile --------------------------------------------------------------------------------

function ProfileView(root, ctx, id) {
  const holder = h('div');
  root.append(holder);
  let older = [];
  let asked = false;

  function Draw() {
    const b = FindBorrower(id);
    Clear(holder);
    if (!b) {
      holder.append(EmptyState('users', 'Borrower not found', `No borrower with id ${id} is on the book.`,
        h('a', { class: 'btn', href: '#/borrowers' }, 'All borrowers')));
      return;
    }
    const listed = (store.state.loans || []).filter((l) => Number(l.borrowerId) === Number(b.id));
    const seen = new Set(listed.map((l) => Number(l.id)));
    const loans = [...listed, ...older.filter((l) => !seen.has(Number(l.id)))];
    if (!asked && SnapshotIsPartial()) {
      // Loans older than the snapshot's newest 200 are asked for once.
      asked = true;
      SearchLoans({ borrowerId: b.id, limit: 500 }).then((res) => { older = res.loans || []; Draw(); }).catch(() => {});
    }
    const facts = [
      ['Code', b.borrowerCode], ['Phone', b.phone], ['National ID', b.nationalId],
      ['Business / employer', b.businessEmployer],
      ['Credit limit', Number(b.creditLimitKES) > 0 ? KES(b.creditLimitKES) : 'No limit'],
      ['Collateral', [b.collateralType, b.collateralDesc].filter(Boolean).join(' — ')],
      ['Collateral value', KES(b.collateralValueKES)],
      ['Registered', NiceDate(b.createdAt)],
    ];
    holder.append(
      h('div', { class: 'page-head' },
        h('div', null,
          h('a', { class: 'back', href: '#/borrowers' }, Icon('arrow-left'), h('span', null, 'Borrowers')),
          h('h1', null, b.fullName),
          h('p', { class: 'muted' }, `${b.borrowerCode} · ${Count(b.activeLoanCount)} active loan${Number(b.activeLoanCount) === 1 ? '' : 's'} · balance ${KES(b.activeBalanceKES)}`)),
        h('div', { class: 'page-actions' },
          h('a', { class: 'btn', href: `#/borrowers/${b.id}/edit` }, Icon('pen'), h('span', null, 'Edit')),
          h('a', { class: 'btn btn-primary', href: `#/loans/new?borrower=${b.id}` }, Icon('hand-holding-dollar'), h('span', null, 'Disburse loan')))),
      h('div', { class: 'grid-2' },
        Card('Profile', 'user', h('dl', { class: 'facts' }, facts.map(([k, v]) => [h('dt', null, k), h('dd', null, v || '—')])),
          b.notes ? h('p', { class: 'notes' }, b.notes) : null),
        Card('Exposure', 'coins', h('dl', { class: 'facts' },
          h('dt', null, 'Active balance'), h('dd', { class: 'strong' }, KES(b.activeBalanceKES)),
          h('dt', null, 'Active loans'), h('dd', null, Count(b.activeLoanCount)),
          h('dt', null, 'Overdue loans'), h('dd', null, Count(loans.filter((l) => l.isOverdue).length)),
          h('dt', null, 'Loans on record'), h('dd', null, Count(loans.length))))),
      Card('Loans', 'hand-holding-dollar', loans.length ? LoanTable(loans, ctx, { hideBorrower: true })
        : EmptyState('hand-holding-dollar', 'No loans yet', 'Disburse this borrower’s first loan.',
          h('a', { class: 'btn btn-primary', href: `#/loans/new?borrower=${b.id}` }, Icon('hand-holding-dollar'), h('span', null, 'Disburse loan')))));
  }
  Draw();
  return { Update: Draw };
}

export function Mount(root, ctx, route) {
  const [first, second] = route.parts;
  if (first === 'new') return BorrowerForm(root, ctx, null);
  if (first && second === 'edit') {
    const b = FindBorrower(first);
    if (b) return BorrowerForm(root, ctx, b);
  }
  if (first) return ProfileView(root, ctx, first);
  return ListView(root, ctx, route.query);
}

