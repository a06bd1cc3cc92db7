// Dashboard: the portfolio figures, the health score and milestones, PAR aging, collections
// by channel, and the newest disbursements and repayments.
import { BarChart, DonutChart, HealthRing, Legend } from '../charts.js';
import { h, Clear, Icon, Card, Badge, EmptyState } from '../dom.js';
import { Count, KES, ModeText, NiceDate, Percent } from '../format.js';
import { store } from '../store.js';

// "KES 12,500.00" as a small currency word and the figure, so the figure never breaks.
function Money(text) {
  const m = /^(-?KES) (.*)$/.exec(text);
  return m ? [h('span', { class: 'cur' }, m[1]), ' ', m[2]] : text;
}

function Kpi(label, value, sub, icon, tone, testId) {
  return h('div', { class: `kpi kpi-${tone || 'plain'}`, 'data-kpi': testId },
    h('div', { class: 'kpi-head' }, Icon(icon), h('span', null, label)),
    h('div', { class: 'kpi-value' }, Money(value)),
    sub ? h('div', { class: 'kpi-sub' }, sub) : null);
}

function Render(root) {
  const { kpis = {}, progress = {}, recentActivity = [] } = store.state;
  Clear(root);

  root.append(h('div', { class: 'page-head' },
    h('div', null, h('h1', null, 'Dashboard'), h('p', { class: 'muted' }, 'Portfolio position as of today.')),
    h('div', { class: 'page-actions' },
      h('a', { class: 'btn', href: '#/borrowers/new' }, Icon('user-plus'), h('span', null, 'Borrower')),
      h('a', { class: 'btn', href: '#/loans/new' }, Icon('hand-holding-dollar'), h('span', null, 'Disburse')),
      h('a', { class: 'btn btn-primary', href: '#/repayments' }, Icon('money-bill-wave'), h('span', null, 'Post repayment')))));

  const overdue = Number(kpis.overdueLoanCount) || 0;
  root.append(h('div', { class: 'kpi-grid' },
    Kpi('Outstanding portfolio', KES(kpis.totalOutstandingKES), `${Count(kpis.activeLoanCount)} active · ${Count(kpis.closedLoanCount)} closed`, 'hand-holding-dollar', 'brand', 'outstanding'),
    Kpi('Portfolio at risk', Percent(kpis.parPct, 2), `${KES(kpis.overdueOutstandingKES)} in ${Count(overdue)} overdue loan${overdue === 1 ? '' : 's'}`, 'triangle-exclamation', overdue > 0 ? 'danger' : 'good', 'par'),
    Kpi('Total collected', KES(kpis.totalCollectedKES), `${Count(kpis.repaymentCount)} receipts`, 'money-bill-wave', 'good', 'collected'),
    Kpi('Total disbursed', KES(kpis.totalDisbursedKES), `Net cash out ${KES(kpis.totalNetDisbursedKES)}`, 'coins', 'plain', 'disbursed'),
    Kpi('Borrowers', Count(kpis.borrowerCount), `${Count(kpis.totalLoanCount)} loans booked`, 'users', 'plain', 'borrowers'),
    Kpi('Income', KES((Number(kpis.interestCollectedKES) || 0) + (Number(kpis.totalFeesEarnedKES) || 0) + (Number(kpis.penaltiesCollectedKES) || 0)),
      `Interest ${KES(kpis.interestCollectedKES)} · Fees ${KES(kpis.totalFeesEarnedKES)}`, 'chart-line', 'plain', 'income'),
    Kpi('Penalties', KES(kpis.totalPenaltiesAppliedKES), `${Count(kpis.penaltyCount)} applied · ${KES(kpis.penaltiesCollectedKES)} collected`, 'gavel', 'plain', 'penalties'),
    Kpi('Projected interest', KES(kpis.totalProjectedInterestKES), `Principal collected ${KES(kpis.principalCollectedKES)}`, 'calculator', 'plain', 'projected')));

  const milestones = Array.isArray(progress.milestones) ? progress.milestones : [];
  root.append(h('div', { class: 'grid-2' },
    Card('Portfolio health', 'gauge-high',
      h('div', { class: 'health' }, HealthRing(progress.healthPct),
        h('div', null, h('div', { class: 'health-label', 'data-testid': 'health-label' }, progress.statusLabel || ''),
          h('p', { class: 'muted' }, `Health score ${Math.round(Number(progress.healthPct) || 0)} of 100`),
          h('p', { class: 'muted small' }, `${milestones.filter((m) => m.unlocked).length} of ${milestones.length} milestones reached`)))),
    Card('Milestones', 'circle-check',
      h('ul', { class: 'milestones' }, milestones.map((m) => h('li', { class: m.unlocked ? 'milestone unlocked' : 'milestone', 'data-code': m.code },
        h('span', { class: 'milestone-icon' }, Icon(m.icon)),
        h('div', null, h('strong', null, m.title), h('p', null, m.desc)),
        m.unlocked ? Badge('Reached', 'good') : Badge('Pending', 'neutral')))))));

  const par = [
    { label: 'Current', value: kpis.currentPortfolioKES, color: 'var(--good)' },
    { label: 'PAR 1-30 days', value: kpis.par1to30KES, color: 'var(--warn)' },
    { label: 'PAR 31-90 days', value: kpis.par31to90KES, color: 'var(--orange)' },
    { label: 'PAR 90+ days', value: kpis.par90PlusKES, color: 'var(--danger)' },
  ];
  const channels = [
    { label: 'M-Pesa', value: kpis.mpesaCollectedKES, color: 'var(--mpesa)' },
    { label: 'Cash', value: kpis.cashCollectedKES, color: 'var(--brand)' },
    { label: 'Bank', value: kpis.bankCollectedKES, color: 'var(--slate)' },
  ];
  root.append(h('div', { class: 'grid-2' },
    Card('PAR aging', 'clock', BarChart(par, 'Outstanding balance by days past due'), Legend(par)),
    Card('Collections by channel', 'chart-pie',
      h('div', { class: 'donut-wrap' }, DonutChart(channels, 'Money collected by payment channel', 'collected'), Legend(channels)))));

  const list = h('ul', { class: 'activity' });
  for (const a of recentActivity.slice(0, 15)) {
    const repayment = a.kind === 'Repayment';
    const href = repayment ? `#/repayments/receipt/${a.itemId}` : `#/loans/${a.loanId}`;
    list.append(h('li', null, h('a', { href, class: 'activity-row' },
      h('span', { class: `activity-icon ${repayment ? 'in' : 'out'}` }, Icon(repayment ? 'money-bill-wave' : 'hand-holding-dollar')),
      h('span', { class: 'activity-main' },
        h('span', { class: 'activity-top' },
          h('strong', null, a.borrowerName),
          h('span', { class: `activity-amount ${repayment ? 'in' : 'out'}` }, `${repayment ? '+' : '−'} ${KES(a.amountKES)}`)),
        h('small', null, `${a.kind} · ${a.refNo} · ${NiceDate(a.date)} · ${repayment ? a.channel : ModeText(a.channel)}`)))));
  }
  root.append(Card('Recent activity', 'clock-rotate-left',
    recentActivity.length ? list : EmptyState('clock-rotate-left', 'Nothing yet', 'Disbursements and repayments will show here.')));
}

export function Mount(root) {
  Render(root);
  return { Update: () => Render(root) };
}
