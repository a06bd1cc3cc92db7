// Penalties: charge an open loan a fixed amount or a percentage of its instalment.
import { Post } from '../api.js';
import { h, Clear, Icon, Field, ErrorBox, ShowError, Card, EmptyState } from '../dom.js';
import { AmountInput, NumberInput, DateInput, TextInput, ReadAmount, ReadNumber, CheckNumbers, Busy } from '../forms.js';
import { KES, NiceDate, RoundMoney } from '../format.js';
import { store, Settings, FindLoan, EnsureLoan, OfficerName } from '../store.js';
import { LoanPicker, LoanSummary } from './repayments.js';

function RecentTable() {
  const rows = (store.state.penalties || []).slice(0, 25);
  if (!rows.length) return EmptyState('gavel', 'No penalties yet', null);
  return h('div', { class: 'table-wrap' }, h('table', { class: 'table table-cards', 'data-testid': 'penalty-table' },
    h('thead', null, h('tr', null, h('th', null, 'Penalty'), h('th', null, 'Borrower'), h('th', null, 'Reason'), h('th', { class: 'num' }, 'Amount'))),
    h('tbody', null, rows.map((p) => h('tr', null,
      h('td', { 'data-label': 'Penalty' }, h('strong', null, p.penaltyNo), h('div', { class: 'muted small' }, NiceDate(p.penaltyDate))),
      h('td', { 'data-label': 'Borrower' }, p.borrowerName, h('div', { class: 'muted small' }, h('a', { href: `#/loans/${p.loanId}` }, p.loanNo))),
      h('td', { 'data-label': 'Reason' }, p.reason, h('div', { class: 'muted small' }, `by ${p.appliedBy}`)),
      h('td', { 'data-label': 'Amount', class: 'num strong text-danger' }, KES(p.penaltyAmountKES)))))));
}

export function Mount(root, ctx, route) {
  const s = Settings();
  let loan = route.query.get('loan') ? FindLoan(route.query.get('loan')) : null;
  if (loan && String(loan.status).toUpperCase() === 'CLOSED') loan = null;
  if (!loan && route.query.get('loan')) {
    EnsureLoan(route.query.get('loan')).then((l) => {
      if (l && !loan && String(l.status).toUpperCase() !== 'CLOSED') { loan = l; Draw(); }
    }).catch(() => {});
  }

  const byAmount = h('input', { type: 'radio', name: 'penaltyKind', value: 'amount', id: 'pk-amount' });
  const byPct = h('input', { type: 'radio', name: 'penaltyKind', value: 'pct', id: 'pk-pct', checked: true });
  const f = {
    penaltyAmountKES: AmountInput('penaltyAmountKES', ''),
    penaltyPct: NumberInput('penaltyPct', s.latePenaltyPct ?? 5),
    reason: TextInput('reason', 'Late installment penalty'),
    appliedBy: TextInput('appliedBy', OfficerName('Credit Officer')),
    penaltyDate: DateInput('penaltyDate'),
  };
  const amountField = Field('Penalty amount (KES)', f.penaltyAmountKES);
  const pctField = Field('Percentage of the instalment (%)', f.penaltyPct);
  const worked = h('p', { class: 'worked', 'aria-live': 'polite', 'data-testid': 'penalty-worked' });
  pctField.append(worked);
  const error = ErrorBox();
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-lg' }, Icon('gavel'), h('span', null, 'Apply penalty'));
  const done = h('div', { 'aria-live': 'polite' });
  const pickerBox = h('div');
  const recent = h('div');

  const form = h('form', { class: 'form', novalidate: true, 'data-testid': 'penalty-form' },
    h('fieldset', { class: 'segmented' }, h('legend', null, 'Charge'),
      h('label', { for: 'pk-pct' }, byPct, h('span', null, '% of instalment')),
      h('label', { for: 'pk-amount' }, byAmount, h('span', null, 'Fixed amount'))),
    h('div', { class: 'form-grid' }, pctField, amountField,
      Field('Reason', f.reason), Field('Applied by', f.appliedBy), Field('Penalty date', f.penaltyDate)),
    error,
    h('div', { class: 'form-actions' }, submit));

  const picker = LoanPicker((l) => { loan = l; Draw(); }, { testId: 'penalty-picker' });

  function Worked() {
    const pct = ReadNumber(f.penaltyPct, NaN);
    if (!loan) { worked.textContent = ''; return; }
    const usePct = Number.isFinite(pct) && pct > 0.009 ? pct : Number(s.latePenaltyPct) || 0;
    worked.textContent = `${usePct}% of ${KES(loan.installmentKES)} = ${KES(RoundMoney((Number(loan.installmentKES) * usePct) / 100))}`;
  }

  function Kind() {
    const pct = byPct.checked;
    pctField.hidden = !pct;
    amountField.hidden = pct;
    Worked();
  }

  function Draw() {
    Clear(pickerBox);
    if (loan) {
      pickerBox.append(LoanSummary(loan, () => { loan = null; Draw(); picker.Focus(); }));
      form.hidden = false;
    } else {
      picker.Draw();
      pickerBox.append(picker.el);
      form.hidden = true;
    }
    Worked();
  }

  byAmount.addEventListener('change', Kind);
  byPct.addEventListener('change', Kind);
  f.penaltyPct.addEventListener('input', Worked);

  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!loan) return;
    Busy(submit, async () => {
      ShowError(error, '');
      const useAmount = byAmount.checked;
      const amount = useAmount ? ReadAmount(f.penaltyAmountKES, NaN) : 0;
      const pct = useAmount ? 0 : ReadNumber(f.penaltyPct, 0);
      if (useAmount && String(f.penaltyAmountKES.value).trim() === '') { ShowError(error, 'Enter the penalty amount.'); f.penaltyAmountKES.focus(); return; }
      const bad = CheckNumbers([['Penalty amount', amount, f.penaltyAmountKES], ['Percentage', pct, f.penaltyPct]]);
      if (bad) { ShowError(error, bad); return; }
      try {
        const res = await Post('/api/penalty', {
          loanId: Number(loan.id),
          penaltyAmountKES: amount,
          penaltyPct: pct,
          reason: f.reason.value,
          appliedBy: f.appliedBy.value,
          penaltyDate: f.penaltyDate.value,
        });
        ctx.toast(`Penalty ${res.penaltyNo} applied.`, 'success');
        Clear(done).append(h('div', { class: 'success-banner', role: 'status', 'data-testid': 'penalty-done' }, Icon('circle-check'),
          h('div', null, h('strong', null, `${res.penaltyNo}: ${KES(res.penaltyAmountKES)} charged to ${loan.loanNo}`),
            h('p', null, `New balance due ${KES(res.newBalanceDueKES)}.`))));
        f.penaltyAmountKES.value = '';
        await ctx.refresh();
      } catch (e) {
        ShowError(error, e.message);
      }
    });
  });

  root.append(
    h('div', { class: 'page-head' }, h('div', null, h('h1', null, 'Penalties'),
      h('p', { class: 'muted' }, `Late penalty by default: ${s.latePenaltyPct ?? 0}% of the instalment, after ${s.gracePeriodDays ?? 0} grace days.`))),
    h('div', { class: 'split split-even' }, Card('Apply a penalty', 'gavel', pickerBox, form),
      h('div', null, done, Card('Latest penalties', 'list', recent))));

  function Update() {
    if (loan) {
      loan = FindLoan(loan.id);
      if (loan && String(loan.status).toUpperCase() === 'CLOSED') loan = null;
  if (!loan && route.query.get('loan')) {
    EnsureLoan(route.query.get('loan')).then((l) => {
      if (l && !loan && String(l.status).toUpperCase() !== 'CLOSED') { loan = l; Draw(); }
    }).catch(() => {});
  }
    }
    Draw();
    Clear(recent).append(RecentTable());
  }
  Kind();
  Update();
  if (!loan) picker.Focus();
  return { Update };
}
