// Loans: the book filtered by status and PAR bucket with overdue loans first, the disbursement
// form with the settings' defaults and a live schedule from /api/quote before anything is
// booked, and one loan's view with its agreement ready to print.
import { Get, Post } from '../api.js';
import { h, Clear, Icon, Field, Select, ErrorBox, ShowError, Card, Badge, EmptyState, DocumentFrame, Confirm } from '../dom.js';
import { AmountInput, NumberInput, DateInput, TextInput, ReadAmount, ReadNumber, ReadInt, CheckNumbers, Busy } from '../forms.js';
import { Amount, Count, KES, ModeText, NiceDate, Percent, RoundMoney, TermText, UnitPeriodText, Today } from '../format.js';
import { PrintDocument } from '../print.js';
import { store, Settings, FindLoan, FindBorrower, OfficerName, EnsureLoan, SearchLoans, SnapshotIsPartial } from '../store.js';

// ---- shared pieces --------------------------------------------------------------------------

export function LoanStatusBadge(loan) {
  if (String(loan.status).toUpperCase() === 'CLOSED') return Badge('Closed', 'neutral');
  if (loan.isOverdue) return Badge(`${Count(loan.daysPastDue)} day${Number(loan.daysPastDue) === 1 ? '' : 's'} overdue`, 'danger');
  return Badge('Current', 'good');
}

// Overdue first (longest first), then the other open loans by next due date, closed last.
export function SortLoans(loans) {
  const rank = (l) => (String(l.status).toUpperCase() === 'CLOSED' ? 2 : l.isOverdue ? 0 : 1);
  return [...loans].sort((a, b) => rank(a) - rank(b)
    || (Number(b.daysPastDue) || 0) - (Number(a.daysPastDue) || 0)
    || (rank(a) === 1 ? String(a.nextDueDate).localeCompare(String(b.nextDueDate)) : 0)
    || Number(b.id) - Number(a.id));
}

export function LoanTable(loans, ctx, { hideBorrower } = {}) {
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table table-cards', 'data-testid': 'loan-table' },
    h('thead', null, h('tr', null,
      h('th', null, 'Loan'), hideBorrower ? null : h('th', null, 'Borrower'),
      h('th', { class: 'num' }, 'Instalment'), h('th', { class: 'num' }, 'Balance due'),
      h('th', null, 'Next due'), h('th', null, 'Status'), h('th', null, h('span', { class: 'sr-only' }, 'Open')))),
    h('tbody', null, SortLoans(loans).map((l) => h('tr', {
      class: `row-link${l.isOverdue ? ' row-overdue' : ''}`, 'data-loan-no': l.loanNo,
      onclick: (ev) => { if (!ev.target.closest('a')) ctx.go(`#/loans/${l.id}`); },
    },
      h('td', { 'data-label': 'Loan' }, h('a', { href: `#/loans/${l.id}`, class: 'strong' }, l.loanNo),
        h('div', { class: 'muted small' }, `${KES(l.principalKES)} · ${TermText(l.termCount, l.termUnit)}`)),
      hideBorrower ? null : h('td', { 'data-label': 'Borrower' }, l.borrowerName, h('div', { class: 'muted small' }, l.borrowerPhone)),
      h('td', { 'data-label': 'Instalment', class: 'num' }, KES(l.installmentKES)),
      h('td', { 'data-label': 'Balance due', class: 'num strong' }, KES(l.balanceDueKES)),
      h('td', { 'data-label': 'Next due', class: 'nowrap' }, String(l.status).toUpperCase() === 'CLOSED' ? '—' : NiceDate(l.nextDueDate)),
      h('td', { 'data-label': 'Status' }, LoanStatusBadge(l), l.isOverdue ? h('div', { class: 'muted small' }, l.parBucket) : null),
      h('td', { class: 'chev' }, Icon('chevron-right')))))));
}

// ---- list -----------------------------------------------------------------------------------

const kStatusFilters = [['all', 'All loans'], ['active', 'Active'], ['overdue', 'Overdue'], ['closed', 'Closed']];
const kBucketFilters = [['all', 'All PAR buckets'], ['Current', 'Current'], ['PAR 1-30 Days', 'PAR 1-30 days'],
  ['PAR 31-90 Days', 'PAR 31-90 days'], ['PAR 90+ Days', 'PAR 90+ days'], ['Closed', 'Closed']];

function ListView(root, ctx, query) {
  const status = Select('status', kStatusFilters, query.get('status') || 'all', { 'aria-label': 'Status' });
  const bucket = Select('bucket', kBucketFilters, query.get('bucket') || 'all', { 'aria-label': 'PAR bucket' });
  const search = h('input', { type: 'search', class: 'search', placeholder: 'Search loan no. or borrower', 'aria-label': 'Search loans', value: query.get('q') || '' });
  const count = h('p', { class: 'muted small' });
  const body = h('div');
  root.append(
    h('div', { class: 'page-head' },
      h('div', null, h('h1', null, 'Loans'), count),
      h('div', { class: 'page-actions' }, h('a', { class: 'btn btn-primary', href: '#/loans/new' }, Icon('plus'), h('span', null, 'Disburse loan')))),
    h('div', { class: 'toolbar' }, h('div', { class: 'search-wrap' }, Icon('magnifying-glass'), search), status, bucket),
    body);

  // On a book larger than the snapshot, a search or a status filter also asks the server, so
  // older loans are found too; only the answer to the latest change is drawn.
  let found = [];
  let total = 0;
  let asked = 0;
  let timer = 0;
  function AskServer() {
    clearTimeout(timer);
    found = [];
    total = 0;
    const q = search.value.trim();
    if (!SnapshotIsPartial() || (!q && status.value === 'all')) return;
    const ticket = ++asked;
    const wanted = { active: 'open', overdue: 'open', closed: 'closed' }[status.value] || 'all';
    timer = setTimeout(async () => {
      try {
        const res = await SearchLoans({ q, status: wanted, limit: 500 });
        if (ticket !== asked) return;
        found = res.loans || [];
        total = Number(res.total) || 0;
        Show();
      } catch { /* the snapshot's loans stay listed */ }
    }, 250);
  }

  function Draw() {
    AskServer();
    Show();
  }

  function Show() {
    const listed = store.state.loans || [];
    const seen = new Set(listed.map((l) => Number(l.id)));
    const all = [...listed, ...found.filter((l) => !seen.has(Number(l.id)))];
    const q = search.value.trim().toLowerCase();
    const rows = all.filter((l) => {
      const closed = String(l.status).toUpperCase() === 'CLOSED';
      if (status.value === 'active' && closed) return false;
      if (status.value === 'closed' && !closed) return false;
      if (status.value === 'overdue' && !l.isOverdue) return false;
      if (bucket.value !== 'all' && l.parBucket !== bucket.value) return false;
      return !q || `${l.loanNo} ${l.borrowerName} ${l.borrowerPhone}`.toLowerCase().includes(q);
    });
    const overdue = all.filter((l) => l.isOverdue).length;
    const onBook = Math.max(Number((store.state.kpis || {}).totalLoanCount) || 0, all.length);
    count.textContent = `${Count(rows.length)} shown of ${Count(onBook)} · ${Count(overdue)} overdue`
      + (total > found.length ? ` · the newest ${Count(found.length)} of ${Count(total)} matches searched` : '');
    Clear(body);
    if (!all.length) {
      body.append(EmptyState('hand-holding-dollar', 'No loans yet', 'Disburse the first loan to a registered borrower.',
        h('a', { class: 'btn btn-primary', href: '#/loans/new' }, Icon('plus'), h('span', null, 'Disburse loan'))));
    } else if (!rows.length) {
      body.append(EmptyState('magnifying-glass', 'No loan matches these filters', null));
    } else {
      body.append(LoanTable(rows, ctx));
    }
    const params = new URLSearchParams();
    if (status.value !== 'all') params.set('status', status.value);
    if (bucket.value !== 'all') params.set('bucket', bucket.value);
    if (q) params.set('q', search.value.trim());
    history.replaceState(null, '', `#/loans${params.toString() ? `?${params}` : ''}`);
  }
  for (const el of [status, bucket]) el.addEventListener('change', Draw);
  search.addEventListener('input', Draw);
  Draw();
  return { Update: Draw };
}

// ---- disbursement ---------------------------------------------------------------------------

function BorrowerLabel(b) {
  return `${b.fullName} — ${b.borrowerCode} — ${b.phone}`;
}

// In a narrow box the principal and interest columns fold into a line under the instalment.
function ScheduleTable(schedule) {
  const sum = (key) => Amount(schedule.reduce((t, s) => RoundMoney(t + Number(s[key])), 0));
  return h('div', { class: 'table-wrap schedule-wrap' }, h('table', { class: 'table table-compact schedule', 'data-testid': 'schedule' },
    h('thead', null, h('tr', null, h('th', { class: 'col-no' }, 'No.'), h('th', null, 'Due date'), h('th', { class: 'num col-split' }, 'Principal'),
      h('th', { class: 'num col-split' }, 'Interest'), h('th', { class: 'num' }, 'Instalment'), h('th', { class: 'num' }, 'Balance'))),
    h('tbody', null, schedule.map((s) => h('tr', null,
      h('td', { class: 'muted col-no' }, String(s.number)), h('td', { class: 'nowrap' }, NiceDate(s.dueDate)),
      h('td', { class: 'num col-split' }, Amount(s.principalKES)), h('td', { class: 'num col-split' }, Amount(s.interestKES)),
      h('td', { class: 'num' }, h('strong', null, Amount(s.totalKES)),
        h('span', { class: 'split-line' }, h('span', null, `P ${Amount(s.principalKES)}`), ' ', h('span', null, `I ${Amount(s.interestKES)}`))),
      h('td', { class: 'num' }, Amount(s.closingBalanceKES))))),
    h('tfoot', null, h('tr', null, h('td', { class: 'col-no' }, ''), h('td', null, 'Totals'),
      h('td', { class: 'num col-split' }, sum('principalKES')),
      h('td', { class: 'num col-split' }, sum('interestKES')),
      h('td', { class: 'num' }, sum('totalKES')),
      h('td', null, '')))));
}

function QuoteSummary(q) {
  const item = (label, value, strong) => h('div', { class: 'quote-item' }, h('span', null, label), h(strong ? 'strong' : 'span', null, value));
  return h('div', { class: 'quote-summary', 'data-testid': 'quote-summary' },
    h('div', { class: 'quote-hero' },
      h('span', null, `Instalment ${UnitPeriodText(q.termUnit)}`),
      h('strong', { 'data-testid': 'quote-installment' }, KES(q.installmentKES))),
    item('Total interest', KES(q.totalInterestKES)),
    item('Total payable', KES(q.totalPayableKES), true),
    item('Processing fee', KES(q.processingFeeKES)),
    item('Cash to borrower', KES(q.netDisbursedKES), true),
    item('First due', NiceDate(q.firstDueDate)),
    item('Maturity', NiceDate(q.maturityDate)));
}

function DisburseView(root, ctx, query) {
  const s = Settings();
  const borrowers = store.state.borrowers || [];
  root.append(h('div', { class: 'page-head' },
    h('div', null, h('a', { class: 'back', href: '#/loans' }, Icon('arrow-left'), h('span', null, 'Loans')),
      h('h1', null, 'Disburse a loan'),
      h('p', { class: 'muted' }, 'The loan book works out the schedule as you type; nothing is booked until you confirm.'))));
  if (!borrowers.length) {
    root.append(EmptyState('users', 'Register a borrower first', 'Loans are booked against a registered borrower.',
      h('a', { class: 'btn btn-primary', href: '#/borrowers/new' }, Icon('user-plus'), h('span', null, 'Register borrower'))));
    return {};
  }

  const pre = query.get('borrower') || '';
  const f = {
    borrowerId: h('select', { name: 'borrowerId', required: true },
      h('option', { value: '' }, 'Choose a borrower…'),
      borrowers.map((b) => h('option', { value: b.id, selected: String(b.id) === pre }, BorrowerLabel(b)))),
    principalKES: AmountInput('principalKES', '', { required: true, placeholder: 'e.g. 50,000' }),
    interestRatePct: NumberInput('interestRatePct', s.defaultInterestRate ?? 12),
    interestMode: Select('interestMode', [['REDUCING', 'Reducing balance'], ['FLAT', 'Flat rate']], String(s.defaultInterestMode || 'REDUCING').toUpperCase()),
    termCount: h('input', { type: 'number', name: 'termCount', min: 1, max: 120, step: 1, value: 6, inputmode: 'numeric' }),
    termUnit: Select('termUnit', [['MONTHS', 'Months'], ['WEEKS', 'Weeks']], String(s.defaultTermUnit || 'MONTHS').toUpperCase()),
    processingFeeKES: AmountInput('processingFeeKES', ''),
    disbursedDate: DateInput('disbursedDate', Today()),
    collateralDesc: TextInput('collateralDesc', '', { placeholder: 'From the borrower’s profile' }),
    collateralValueKES: AmountInput('collateralValueKES', '', { placeholder: 'From the borrower’s profile' }),
    guarantorName: TextInput('guarantorName', ''),
    guarantorPhone: h('input', { type: 'tel', name: 'guarantorPhone', autocomplete: 'off' }),
    loanOfficer: TextInput('loanOfficer', OfficerName('Loan Officer')),
  };
  const feePct = Number(s.defaultProcessingFeePct) || 0;
  let feeTouched = false;
  const rateHint = h('small', { class: 'hint' });
  const feeHint = h('small', { class: 'hint' }, `${Percent(feePct, 1)} of principal unless you change it.`);
  const borrowerHint = h('small', { class: 'hint', 'aria-live': 'polite' });
  const error = ErrorBox();
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-lg' }, Icon('hand-holding-dollar'), h('span', null, 'Disburse loan'));
  const preview = h('div', { class: 'preview-body', 'aria-live': 'polite', 'data-testid': 'quote-preview' });

  const rateField = Field('Interest rate (%)', f.interestRatePct);
  rateField.append(rateHint);
  const feeField = Field('Processing fee (KES)', f.processingFeeKES);
  feeField.append(feeHint);
  const borrowerField = Field('Borrower', f.borrowerId);
  borrowerField.append(borrowerHint);

  // One form in three cards: on a phone the preview sits between the terms and the button.
  const form = h('form', { class: 'form disburse', novalidate: true, 'data-testid': 'loan-form' },
    h('section', { class: 'card disburse-terms' }, h('fieldset', null, h('legend', null, 'Terms'),
      borrowerField,
      h('div', { class: 'form-grid' },
        Field('Principal (KES)', f.principalKES),
        rateField,
        Field('Interest mode', f.interestMode),
        h('div', { class: 'field-pair' }, Field('Term', f.termCount), Field('Unit', f.termUnit)),
        feeField,
        Field('Disbursement date', f.disbursedDate)))),
    h('aside', { class: 'card preview disburse-preview' }, h('h2', { class: 'card-title' }, Icon('calculator'), 'Schedule preview'), preview),
    h('section', { class: 'card disburse-security' }, h('fieldset', null, h('legend', null, 'Security and officer'),
      h('div', { class: 'form-grid' },
        Field('Collateral description', f.collateralDesc),
        Field('Collateral value (KES)', f.collateralValueKES),
        Field('Guarantor name', f.guarantorName),
        Field('Guarantor phone', f.guarantorPhone),
        Field('Loan officer', f.loanOfficer))),
    error,
    h('div', { class: 'form-actions' }, submit, h('a', { class: 'btn btn-ghost', href: '#/loans' }, 'Cancel'))));

  const result = h('div');
  const layout = form;
  root.append(layout, result);

  function Inputs() {
    return {
      principal: ReadAmount(f.principalKES, NaN),
      rate: ReadNumber(f.interestRatePct, Number(s.defaultInterestRate) || 0),
      mode: f.interestMode.value,
      term: ReadInt(f.termCount, 6),
      unit: f.termUnit.value,
      fee: ReadAmount(f.processingFeeKES, 0),
      start: f.disbursedDate.value,
    };
  }

  function UpdateHints() {
    rateHint.textContent = `Percent ${UnitPeriodText(f.termUnit.value)}, not per year.`;
    const b = FindBorrower(f.borrowerId.value);
    borrowerHint.textContent = b
      ? `${Number(b.creditLimitKES) > 0 ? `Credit limit ${KES(b.creditLimitKES)}` : 'No credit limit'} · active balance ${KES(b.activeBalanceKES)} · ${b.collateralType}${b.collateralDesc ? ` — ${b.collateralDesc}` : ''}`
      : '';
  }

  // The default fee follows the principal until the officer types a fee of their own.
  function SyncFee() {
    if (feeTouched) return;
    const p = ReadAmount(f.principalKES, NaN);
    if (Number.isFinite(p) && p > 0) {
      const fee = Math.round(p * feePct) / 100;
      const text = Amount(fee);
      f.processingFeeKES.value = text.endsWith('.00') ? text.slice(0, -3) : text;
    } else {
      f.processingFeeKES.value = '';
    }
  }

  let seq = 0;
  let timer = 0;
  let lastQuote = null;
  async function Quote() {
    const mine = ++seq;
    const q = Inputs();
    lastQuote = null;
    if (!Number.isFinite(q.principal)) {
      Clear(preview).append(EmptyState('calculator', 'Enter a principal', 'The instalment and the full schedule appear here.'));
      return;
    }
    const bad = CheckNumbers([['Interest rate', q.rate], ['Term', q.term], ['Processing fee', q.fee]]);
    if (bad) {
      Clear(preview).append(h('div', { class: 'form-error', role: 'alert' }, Icon('circle-exclamation'), h('span', null, bad)));
      return;
    }
    preview.classList.add('loading');
    try {
      const res = await Get('/api/quote', { principal: q.principal, rate: q.rate, mode: q.mode, term: q.term, unit: q.unit, fee: q.fee, start: q.start });
      if (mine !== seq) return;
      lastQuote = res.quote;
      Clear(preview).append(QuoteSummary(res.quote), ScheduleTable(res.schedule || []));
    } catch (e) {
      if (mine !== seq) return;
      Clear(preview).append(h('div', { class: 'form-error', role: 'alert', 'data-testid': 'quote-error' }, Icon('circle-exclamation'), h('span', null, e.message)));
    } finally {
      if (mine === seq) preview.classList.remove('loading');
    }
  }
  function QuoteSoon() {
    clearTimeout(timer);
    timer = setTimeout(Quote, 300);
  }

  f.processingFeeKES.addEventListener('input', () => { feeTouched = f.processingFeeKES.value.trim() !== ''; });
  f.principalKES.addEventListener('input', SyncFee);
  f.borrowerId.addEventListener('change', UpdateHints);
  f.termUnit.addEventListener('change', UpdateHints);
  for (const key of ['principalKES', 'interestRatePct', 'interestMode', 'termCount', 'termUnit', 'processingFeeKES', 'disbursedDate']) {
    f[key].addEventListener('input', QuoteSoon);
    f[key].addEventListener('change', QuoteSoon);
  }

  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    Busy(submit, async () => {
      ShowError(error, '');
      const q = Inputs();
      const collateralValue = ReadAmount(f.collateralValueKES, 0);
      if (!f.borrowerId.value) { ShowError(error, 'Choose the borrower this loan is for.'); f.borrowerId.focus(); return; }
      if (!Number.isFinite(q.principal)) { ShowError(error, 'Enter the principal to lend.'); f.principalKES.focus(); return; }
      const bad = CheckNumbers([['Interest rate', q.rate, f.interestRatePct], ['Term', q.term, f.termCount],
        ['Processing fee', q.fee, f.processingFeeKES], ['Collateral value', collateralValue, f.collateralValueKES]]);
      if (bad) { ShowError(error, bad); return; }
      const b = FindBorrower(f.borrowerId.value);
      const ok = await Confirm({
        title: 'Disburse this loan?',
        icon: 'hand-holding-dollar',
        okLabel: `Disburse ${KES(q.principal)}`,
        body: [
          h('p', null, `${KES(q.principal)} to ${b ? b.fullName : 'the borrower'} over ${TermText(q.term, q.unit)} at ${q.rate}% ${UnitPeriodText(q.unit)} (${ModeText(q.mode).toLowerCase()}).`),
          lastQuote ? h('p', null, `Instalment ${KES(lastQuote.installmentKES)} · total payable ${KES(lastQuote.totalPayableKES)} · cash to borrower ${KES(lastQuote.netDisbursedKES)}.`) : null,
          h('p', { class: 'muted small' }, 'A booked loan cannot be deleted.'),
        ],
      });
      if (!ok) return;
      try {
        const res = await Post('/api/loan', {
          borrowerId: Number(f.borrowerId.value),
          principalKES: q.principal,
          interestRatePct: q.rate,
          interestMode: q.mode,
          termCount: q.term,
          termUnit: q.unit,
          processingFeeKES: q.fee,
          collateralDesc: f.collateralDesc.value,
          collateralValueKES: collateralValue,
          guarantorName: f.guarantorName.value,
          guarantorPhone: f.guarantorPhone.value,
          loanOfficer: f.loanOfficer.value,
          disbursedDate: f.disbursedDate.value,
        });
        ctx.toast(`Loan ${res.loanNo} booked.`, 'success');
        layout.remove();
        Clear(result).append(
          h('div', { class: 'success-banner', role: 'status', 'data-testid': 'loan-booked' },
            Icon('circle-check'),
            h('div', null, h('strong', null, `Loan ${res.loanNo} disbursed`),
              h('p', null, `Instalment ${KES(res.installmentKES)} · balance ${KES(res.balanceDueKES)} · first due ${NiceDate(res.nextDueDate)} · matures ${NiceDate(res.maturityDate)}`))),
          h('div', { class: 'doc-actions' },
            h('button', { type: 'button', class: 'btn btn-primary', onclick: () => PrintDocument(res.loanHTML) }, Icon('print'), h('span', null, 'Print agreement')),
            h('a', { class: 'btn', href: `#/loans/${res.loanId}` }, Icon('eye'), h('span', null, 'Open loan')),
            h('a', { class: 'btn', href: `#/repayments?loan=${res.loanId}` }, Icon('money-bill-wave'), h('span', null, 'Post repayment')),
            h('button', { type: 'button', class: 'btn btn-ghost', onclick: () => ctx.go('#/loans/new') }, Icon('plus'), h('span', null, 'Another loan'))),
          DocumentFrame(res.loanHTML));
        window.scrollTo(0, 0);
        await ctx.refresh();
      } catch (e) {
        ShowError(error, e.message);
        error.scrollIntoView({ block: 'nearest' });
      }
    });
  });

  UpdateHints();
  Quote();
  (pre ? f.principalKES : f.borrowerId).focus();
  return { Unmount: () => clearTimeout(timer) };
}

// ---- one loan -------------------------------------------------------------------------------

function LoanView(root, ctx, id) {
  const head = h('div');
  const facts = h('div');
  const history = h('div');
  const doc = h('div', null, h('p', { class: 'muted' }, 'Loading the agreement…'));
  let agreement = '';
  root.append(head, facts, doc, history);

  let looked_up = false;
  function Draw() {
    const l = FindLoan(id);
    if (!l && !looked_up) {
      // An older loan than the snapshot lists: ask for it once, then draw again.
      looked_up = true;
      EnsureLoan(id).then((found) => { if (found) Draw(); }).catch(() => {});
    }
    Clear(head);
    Clear(facts);
    Clear(history);
    const title = l ? l.loanNo : `Loan ${id}`;
    const closed = l && String(l.status).toUpperCase() === 'CLOSED';
    head.append(h('div', { class: 'page-head' },
      h('div', null, h('a', { class: 'back', href: '#/loans' }, Icon('arrow-left'), h('span', null, 'Loans')),
        h('h1', null, title, ' ', l ? LoanStatusBadge(l) : null),
        l ? h('p', { class: 'muted' }, h('a', { href: `#/borrowers/${l.borrowerId}` }, l.borrowerName), ` · ${l.borrowerPhone} · officer ${l.loanOfficer}`) : null),
      h('div', { class: 'page-actions' },
        h('button', { type: 'button', class: 'btn', disabled: !agreement, onclick: () => PrintDocument(agreement), 'data-testid': 'print-agreement' }, Icon('print'), h('span', null, 'Print agreement')),
        l && !closed ? h('a', { class: 'btn', href: `#/penalties?loan=${l.id}` }, Icon('gavel'), h('span', null, 'Penalty')) : null,
        l && !closed ? h('a', { class: 'btn btn-primary', href: `#/repayments?loan=${l.id}` }, Icon('money-bill-wave'), h('span', null, 'Post repayment')) : null)));
    if (!l) return;
    const fact = (k, v, cls) => [h('dt', null, k), h('dd', { class: cls || null }, v)];
    facts.append(h('div', { class: 'grid-2' },
      Card('Position', 'coins', h('dl', { class: 'facts' },
        fact('Balance due', KES(l.balanceDueKES), 'strong big'),
        fact('Next due', closed ? `Closed ${NiceDate(l.closedAt)}` : NiceDate(l.nextDueDate)),
        fact('Days past due', `${Count(l.daysPastDue)} · ${l.parBucket}`),
        fact('Paid so far', KES(l.totalPaidKES)),
        fact('Penalties', `${KES(l.totalPenaltiesKES)} charged · ${KES(l.penaltiesPaidKES)} paid`))),
      Card('Terms', 'file-lines', h('dl', { class: 'facts' },
        fact('Principal', KES(l.principalKES)),
        fact('Rate', `${l.interestRatePct}% ${UnitPeriodText(l.termUnit)} · ${ModeText(l.interestMode)}`),
        fact('Term', `${TermText(l.termCount, l.termUnit)} · instalment ${KES(l.installmentKES)}`),
        fact('Total payable', KES(l.totalPayableKES)),
        fact('Disbursed', `${NiceDate(l.disbursedDate)} · matures ${NiceDate(l.maturityDate)}`)))));

    const repayments = (store.state.repayments || []).filter((r) => Number(r.loanId) === Number(l.id));
    const penalties = (store.state.penalties || []).filter((p) => Number(p.loanId) === Number(l.id));
    const rows = [
      ...repayments.map((r) => ({ date: r.paymentDate, created: r.createdAt, kind: 'Repayment', ref: r.receiptNo, detail: `${r.paymentMode}${r.mpesaRef ? ` ${r.mpesaRef}` : ''}`, amount: r.amountPaidKES, href: `#/repayments/receipt/${r.id}` })),
      ...penalties.map((p) => ({ date: p.penaltyDate, created: p.createdAt, kind: 'Penalty', ref: p.penaltyNo, detail: p.reason, amount: p.penaltyAmountKES })),
    ].sort((a, b) => String(b.date).localeCompare(String(a.date)) || String(b.created).localeCompare(String(a.created)));
    history.append(Card('Repayments and penalties', 'clock-rotate-left', rows.length
      ? h('div', { class: 'table-wrap' }, h('table', { class: 'table table-cards' },
        h('thead', null, h('tr', null, h('th', null, 'Date'), h('th', null, 'Entry'), h('th', null, 'Detail'), h('th', { class: 'num' }, 'Amount'))),
        h('tbody', null, rows.map((r) => h('tr', null,
          h('td', { 'data-label': 'Date' }, NiceDate(r.date)),
          h('td', { 'data-label': 'Entry' }, r.href ? h('a', { href: r.href }, `${r.kind} ${r.ref}`) : `${r.kind} ${r.ref}`),
          h('td', { 'data-label': 'Detail' }, r.detail),
          h('td', { 'data-label': 'Amount', class: `num ${r.kind === 'Penalty' ? 'text-danger' : 'text-good'}` }, KES(r.amount)))))))
      : EmptyState('clock-rotate-left', 'No repayments or penalties yet', null)));
  }

  async function LoadAgreement() {
    try {
      const res = await Get('/api/loan-view', { id });
      agreement = res.loanHTML;
      Clear(doc).append(Card('Loan agreement', 'file-lines', DocumentFrame(res.loanHTML)));
    } catch (e) {
      Clear(doc).append(h('div', { class: 'form-error', role: 'alert' }, Icon('circle-exclamation'), h('span', null, e.message)));
    }
    Draw();
  }

  Draw();
  LoadAgreement();
  return { Update: () => { Draw(); LoadAgreement(); } };
}

export function Mount(root, ctx, route) {
  const [first] = route.parts;
  if (first === 'new') return DisburseView(root, ctx, route.query);
  if (first) return LoanView(root, ctx, first);
  return ListView(root, ctx, route.query);
}
