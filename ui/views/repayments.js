// Repayments: pick a loan by its balance and next due date, post the payment, and show the
// receipt at once as an A4 document and as 80 mm thermal text. A refusal (overpayment, a
// reused M-Pesa code, a closed loan) stays beside the form in the loan book's own words.
import { Get, Post } from '../api.js';
import { h, Clear, Icon, Field, Select, ErrorBox, ShowError, Card, EmptyState, DocumentFrame } from '../dom.js';
import { AmountInput, DateInput, TextInput, ReadAmount, CheckNumbers, Busy } from '../forms.js';
import { Amount, Count, KES, NiceDate } from '../format.js';
import { PrintDocument, PrintThermal, ThermalForScreen } from '../print.js';
import { store, FindLoan, EnsureLoan, OfficerName, SearchLoans, SnapshotIsPartial } from '../store.js';
import { LoanStatusBadge, SortLoans } from './loans.js';

const kModes = [['M-Pesa', 'M-Pesa'], ['Cash', 'Cash'], ['Bank', 'Bank']];

export function OpenLoans() {
  return SortLoans((store.state.loans || []).filter((l) => String(l.status).toUpperCase() !== 'CLOSED' && Number(l.balanceDueKES) > 0.01));
}

// A searchable list of open loans; onPick(loan) when one is chosen.
export function LoanPicker(onPick, { testId } = {}) {
  const search = h('input', { type: 'search', class: 'search', placeholder: 'Loan no., borrower or phone', 'aria-label': 'Find a loan' });
  const list = h('ul', { class: 'picker', role: 'list', 'data-testid': testId || 'loan-picker' });
  const more = h('p', { class: 'muted small' });
  const wrap = h('div', { class: 'picker-wrap' }, h('div', { class: 'search-wrap' }, Icon('magnifying-glass'), search), list, more);

  // On a book larger than the snapshot, the server is asked as well; only the answer to the
  // latest keystroke is drawn.
  let found = [];
  let asked = 0;
  let timer = 0;
  function AskServer() {
    clearTimeout(timer);
    if (!SnapshotIsPartial()) { found = []; return; }
    const ticket = ++asked;
    const q = search.value.trim();
    timer = setTimeout(async () => {
      try {
        const res = await SearchLoans({ status: 'open', q, limit: 50 });
        if (ticket !== asked) return;
        found = res.loans || [];
        Show();
      } catch { /* the snapshot's loans stay listed */ }
    }, 250);
  }

  function Draw() {
    AskServer();
    Show();
  }

  function Show() {
    const q = search.value.trim().toLowerCase();
    const local = OpenLoans().filter((l) => !q || `${l.loanNo} ${l.borrowerName} ${l.borrowerPhone}`.toLowerCase().includes(q));
    const seen = new Set(local.map((l) => Number(l.id)));
    const loans = SortLoans([...local, ...found.filter((l) => !seen.has(Number(l.id)))]);
    Clear(list);
    for (const l of loans.slice(0, 8)) {
      list.append(h('li', null, h('button', { type: 'button', class: `pick${l.isOverdue ? ' overdue' : ''}`, 'data-loan-no': l.loanNo, onclick: () => onPick(l) },
        h('span', { class: 'pick-main' }, h('strong', null, l.loanNo), h('span', null, l.borrowerName)),
        h('span', { class: 'pick-side' }, h('strong', null, KES(l.balanceDueKES)),
          h('span', { class: l.isOverdue ? 'text-danger' : 'muted' }, l.isOverdue ? `${Count(l.daysPastDue)}d overdue · ${NiceDate(l.nextDueDate)}` : `Next due ${NiceDate(l.nextDueDate)}`)))));
    }
    if (!loans.length) list.append(h('li', { class: 'muted' }, q ? 'No open loan matches.' : 'No open loans on the book.'));
    more.textContent = loans.length > 8 ? `${loans.length - 8} more — type to narrow the list.` : '';
  }
  search.addEventListener('input', Draw);
  search.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      const first = list.querySelector('button.pick');
      if (first) first.click();
    }
  });
  Draw();
  return { el: wrap, Draw, Focus: () => search.focus() };
}

export function LoanSummary(l, onChange) {
  return h('div', { class: 'loan-summary', 'data-testid': 'selected-loan' },
    h('div', { class: 'loan-summary-head' },
      h('div', null, h('strong', null, l.loanNo), ' ', LoanStatusBadge(l), h('div', { class: 'muted' }, `${l.borrowerName} · ${l.borrowerPhone}`)),
      onChange ? h('button', { type: 'button', class: 'btn btn-sm btn-ghost', onclick: onChange }, 'Change') : null),
    h('dl', { class: 'facts facts-3' },
      h('dt', null, 'Balance due'), h('dd', { class: 'strong', 'data-testid': 'balance-due' }, KES(l.balanceDueKES)),
      h('dt', null, 'Next due'), h('dd', null, NiceDate(l.nextDueDate)),
      h('dt', null, 'Instalment'), h('dd', null, KES(l.installmentKES))));
}

// The receipt on screen: allocation, then the A4 document and the thermal text side by side.
export function ReceiptPanel(r, { fresh } = {}) {
  const a4 = h('div', { class: 'receipt-a4' }, DocumentFrame(r.receiptHTML));
  const thermal = h('div', { class: 'receipt-thermal', hidden: true },
    h('pre', { class: 'thermal', 'data-testid': 'thermal' }, ThermalForScreen(r.thermal80mm)));
  const tabA4 = h('button', { type: 'button', role: 'tab', class: 'tab active', 'aria-selected': 'true' }, 'A4 receipt');
  const tabThermal = h('button', { type: 'button', role: 'tab', class: 'tab', 'aria-selected': 'false' }, 'Thermal 80 mm');
  function Show(which) {
    const isA4 = which === 'a4';
    a4.hidden = !isA4;
    thermal.hidden = isA4;
    tabA4.classList.toggle('active', isA4);
    tabThermal.classList.toggle('active', !isA4);
    tabA4.setAttribute('aria-selected', String(isA4));
    tabThermal.setAttribute('aria-selected', String(!isA4));
  }
  tabA4.addEventListener('click', () => Show('a4'));
  tabThermal.addEventListener('click', () => Show('thermal'));

  const closed = String(r.loanStatus || '').toUpperCase() === 'CLOSED';
  const alloc = 'amountPaidKES' in r ? h('dl', { class: 'facts facts-3 alloc' },
    h('dt', null, 'Received'), h('dd', { class: 'strong' }, KES(r.amountPaidKES)),
    h('dt', null, 'Penalties'), h('dd', null, KES(r.penaltyAllocKES)),
    h('dt', null, 'Interest'), h('dd', null, KES(r.interestAllocKES)),
    h('dt', null, 'Principal'), h('dd', null, KES(r.principalAllocKES)),
    h('dt', null, 'Balance after'), h('dd', { class: 'strong' }, KES(r.balanceAfterKES)),
    closed ? [h('dt', null, 'Loan'), h('dd', null, 'Fully settled')]
      : r.nextDueDate ? [h('dt', null, 'Next due'), h('dd', null, NiceDate(r.nextDueDate))] : null) : null;

  return h('section', { class: 'card receipt-panel', 'data-testid': 'receipt' },
    h('div', { class: 'success-banner', role: 'status' }, Icon('receipt'),
      h('div', null, h('strong', { 'data-testid': 'receipt-no' }, `Receipt ${r.receiptNo}`),
        h('p', null, [fresh ? 'Payment recorded.' : `${r.borrowerName || ''} · ${r.loanNo || ''} · ${NiceDate(r.paymentDate)}`,
          closed ? ' The loan is fully settled and closed.' : ''].join('')))),
    alloc,
    h('div', { class: 'doc-actions' },
      h('button', { type: 'button', class: 'btn btn-primary', onclick: () => PrintDocument(r.receiptHTML), 'data-testid': 'print-a4' }, Icon('print'), h('span', null, 'Print A4')),
      h('button', { type: 'button', class: 'btn', onclick: () => PrintThermal(r.thermal80mm), 'data-testid': 'print-thermal' }, Icon('receipt'), h('span', null, 'Print 80 mm'))),
    h('div', { class: 'tabs', role: 'tablist' }, tabA4, tabThermal),
    a4, thermal);
}

function RecentTable(ctx) {
  const rows = (store.state.repayments || []).slice(0, 25);
  if (!rows.length) return EmptyState('money-bill-wave', 'No repayments yet', 'Posted repayments and their receipts appear here.');
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table table-cards', 'data-testid': 'repayment-table' },
    h('thead', null, h('tr', null, h('th', null, 'Receipt'), h('th', null, 'Borrower'), h('th', null, 'Channel'),
      h('th', { class: 'num' }, 'Amount'), h('th', { class: 'num' }, 'Balance after'))),
    h('tbody', null, rows.map((r) => h('tr', { class: 'row-link', onclick: (ev) => { if (!ev.target.closest('a')) ctx.go(`#/repayments/receipt/${r.id}`); } },
      h('td', { 'data-label': 'Receipt' }, h('a', { href: `#/repayments/receipt/${r.id}`, class: 'strong' }, r.receiptNo), h('div', { class: 'muted small' }, NiceDate(r.paymentDate))),
      h('td', { 'data-label': 'Borrower' }, r.borrowerName, h('div', { class: 'muted small' }, r.loanNo)),
      h('td', { 'data-label': 'Channel' }, r.paymentMode, r.mpesaRef ? h('div', { class: 'muted small mono' }, r.mpesaRef) : null),
      h('td', { 'data-label': 'Amount', class: 'num strong' }, KES(r.amountPaidKES)),
      h('td', { 'data-label': 'Balance after', class: 'num' }, KES(r.balanceAfterKES)))))));
}

function PostView(root, ctx, query) {
  let loan = query.get('loan') ? FindLoan(query.get('loan')) : null;
  if (!loan && query.get('loan')) {
    EnsureLoan(query.get('loan')).then((l) => {
      if (l && !loan && String(l.status).toUpperCase() !== 'CLOSED') { loan = l; DrawLoan(); }
    }).catch(() => {});
  }
  if (loan && String(loan.status).toUpperCase() === 'CLOSED') loan = null;

  const f = {
    amountPaidKES: AmountInput('amountPaidKES', '', { required: true }),
    paymentMode: Select('paymentMode', kModes, 'M-Pesa'),
    mpesaRef: TextInput('mpesaRef', '', { autocomplete: 'off', autocapitalize: 'characters', spellcheck: 'false', class: 'mono' }),
    paymentDate: DateInput('paymentDate'),
    receivedBy: TextInput('receivedBy', OfficerName('Loan Officer')),
    notes: TextInput('notes', ''),
  };
  const refField = Field('M-Pesa confirmation code', f.mpesaRef, 'The code on the M-Pesa message, at least 5 characters. Each code is accepted once.');
  const quick = h('div', { class: 'chips' });
  const error = ErrorBox();
  error.dataset.testid = 'repayment-error';
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-lg' }, Icon('money-bill-wave'), h('span', null, 'Post repayment'));
  const pickerBox = h('div');
  const form = h('form', { class: 'form', novalidate: true, 'data-testid': 'repayment-form' },
    h('div', { class: 'form-grid' },
      h('div', { class: 'field' }, h('label', { for: 'amt' }, 'Amount received (KES)'), Object.assign(f.amountPaidKES, { id: 'amt' }), quick),
      Field('Payment mode', f.paymentMode),
      refField,
      Field('Payment date', f.paymentDate),
      Field('Received by', f.receivedBy),
      Field('Notes', f.notes)),
    error,
    h('div', { class: 'form-actions' }, submit));
  const receipt = h('div', { 'aria-live': 'polite' });
  const recent = h('div');

  const picker = LoanPicker((l) => { loan = l; DrawLoan(); f.amountPaidKES.focus(); }, { testId: 'repayment-picker' });

  function DrawLoan() {
    Clear(pickerBox);
    Clear(quick);
    if (loan) {
      pickerBox.append(LoanSummary(loan, () => { loan = null; DrawLoan(); picker.Focus(); }));
      const fill = (v) => { const t = Amount(v); f.amountPaidKES.value = t.endsWith('.00') ? t.slice(0, -3) : t; f.amountPaidKES.focus(); };
      const inst = Math.min(Number(loan.installmentKES) || 0, Number(loan.balanceDueKES) || 0);
      quick.append(
        h('button', { type: 'button', class: 'chip', onclick: () => fill(inst) }, `Instalment ${Amount(inst)}`),
        h('button', { type: 'button', class: 'chip', onclick: () => fill(loan.balanceDueKES) }, `Balance ${Amount(loan.balanceDueKES)}`));
      form.hidden = false;
    } else {
      picker.Draw();
      pickerBox.append(picker.el);
      form.hidden = true;
    }
  }

  function UpdateMode() {
    const mode = f.paymentMode.value;
    const label = refField.querySelector('label');
    const hint = refField.querySelector('.hint');
    if (mode === 'M-Pesa') {
      label.textContent = 'M-Pesa confirmation code';
      hint.textContent = 'The code on the M-Pesa message, at least 5 characters. Each code is accepted once.';
    } else if (mode === 'Bank') {
      label.textContent = 'Bank slip or reference (optional)';
      hint.textContent = 'A reference is accepted once across all payments.';
    } else {
      label.textContent = 'Reference (optional)';
      hint.textContent = 'Leave empty for cash at the counter.';
    }
  }
  f.paymentMode.addEventListener('change', UpdateMode);

  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!loan) return;
    Busy(submit, async () => {
      ShowError(error, '');
      const amount = ReadAmount(f.amountPaidKES, NaN);
      if (Number.isNaN(amount) && String(f.amountPaidKES.value).trim() === '') { ShowError(error, 'Enter the amount received.'); f.amountPaidKES.focus(); return; }
      const bad = CheckNumbers([['Amount received', amount, f.amountPaidKES]]);
      if (bad) { ShowError(error, bad); return; }
      try {
        const res = await Post('/api/repayment', {
          loanId: Number(loan.id),
          amountPaidKES: amount,
          paymentMode: f.paymentMode.value,
          mpesaRef: f.mpesaRef.value,
          receivedBy: f.receivedBy.value,
          paymentDate: f.paymentDate.value,
          notes: f.notes.value,
        });
        ctx.toast(`Receipt ${res.receiptNo} issued.`, 'success');
        Clear(receipt).append(ReceiptPanel(res, { fresh: true }));
        f.amountPaidKES.value = '';
        f.mpesaRef.value = '';
        f.notes.value = '';
        await ctx.refresh();
        receipt.scrollIntoView({ block: 'start', behavior: 'smooth' });
      } catch (e) {
        ShowError(error, e.message);
        error.scrollIntoView({ block: 'nearest' });
      }
    });
  });

  root.append(
    h('div', { class: 'page-head' }, h('div', null, h('h1', null, 'Repayments'),
      h('p', { class: 'muted' }, 'Payments clear penalties first, then interest, then principal.'))),
    h('div', { class: 'split split-even' },
      Card('Post a repayment', 'money-bill-wave', pickerBox, form),
      h('div', null, receipt, Card('Latest receipts', 'receipt', recent))));

  function Update() {
    if (loan) {
      loan = FindLoan(loan.id);
      if (loan && (String(loan.status).toUpperCase() === 'CLOSED' || Number(loan.balanceDueKES) <= 0.01)) loan = null;
    }
    DrawLoan();
    Clear(recent).append(RecentTable(ctx));
  }
  UpdateMode();
  Update();
  if (loan) f.amountPaidKES.focus(); else picker.Focus();
  return { Update };
}

function ReceiptView(root, ctx, id) {
  const body = h('div', null, h('p', { class: 'muted' }, 'Loading the receipt…'));
  root.append(h('div', { class: 'page-head' }, h('div', null,
    h('a', { class: 'back', href: '#/repayments' }, Icon('arrow-left'), h('span', null, 'Repayments')),
    h('h1', null, 'Receipt'))), body);
  Get('/api/receipt-view', { id }).then((res) => {
    const rep = (store.state.repayments || []).find((r) => Number(r.id) === Number(res.repaymentId));
    const loan = rep ? FindLoan(rep.loanId) : null;
    Clear(body).append(ReceiptPanel({ ...(rep || {}), ...res, loanStatus: loan ? loan.status : '' }));
  }).catch((e) => {
    Clear(body).append(h('div', { class: 'form-error', role: 'alert' }, Icon('circle-exclamation'), h('span', null, e.message)));
  });
  return {};
}

export function Mount(root, ctx, route) {
  if (route.parts[0] === 'receipt' && route.parts[1]) return ReceiptView(root, ctx, route.parts[1]);
  return PostView(root, ctx, route.query);
}
