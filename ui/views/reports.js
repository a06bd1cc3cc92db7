// Reports: preview the four statements, print one, or export all four with the portfolio CSV
// into the folder beside the program, and say which folder that was.
import { Get, Post } from '../api.js';
import { h, Clear, Icon, Card, DocumentFrame } from '../dom.js';
import { Busy } from '../forms.js';
import { PrintDocument } from '../print.js';

const kTypes = [
  { type: 'portfolio', title: 'Portfolio & PAR', icon: 'chart-pie' },
  { type: 'repayments', title: 'Repayment register', icon: 'money-bill-wave' },
  { type: 'overdue', title: 'Overdue watchlist', icon: 'triangle-exclamation' },
  { type: 'interest_income', title: 'Income statement', icon: 'chart-line' },
];

export function Mount(root, ctx, route) {
  let type = kTypes.some((t) => t.type === route.query.get('type')) ? route.query.get('type') : 'portfolio';
  let html = '';
  const tabs = h('div', { class: 'tabs tabs-wide', role: 'tablist' });
  const doc = h('div', { class: 'report-doc', 'aria-live': 'polite' });
  const exportNote = h('div', { 'aria-live': 'polite' });
  const printBtn = h('button', { type: 'button', class: 'btn', disabled: true, onclick: () => PrintDocument(html) }, Icon('print'), h('span', null, 'Print'));
  const exportBtn = h('button', { type: 'button', class: 'btn btn-primary' }, Icon('file-export'), h('span', null, 'Export all'));

  exportBtn.addEventListener('click', () => Busy(exportBtn, async () => {
    Clear(exportNote);
    try {
      const res = await Post('/api/export-reports', {});
      exportNote.append(h('div', { class: 'success-banner', role: 'status', 'data-testid': 'export-done' }, Icon('folder-open'),
        h('div', null, h('strong', null, 'Statements exported'),
          h('p', null, 'Four statements and zendra_loan_portfolio.csv were written to:'),
          h('code', { class: 'path', 'data-testid': 'export-dir' }, res.exportDir))));
      ctx.toast('Statements exported.', 'success');
    } catch (e) {
      exportNote.append(h('div', { class: 'form-error', role: 'alert' }, Icon('circle-exclamation'), h('span', null, e.message)));
    }
  }));

  function DrawTabs() {
    Clear(tabs).append(...kTypes.map((t) => h('button', {
      type: 'button', role: 'tab', class: t.type === type ? 'tab active' : 'tab', 'aria-selected': String(t.type === type),
      onclick: () => { type = t.type; history.replaceState(null, '', `#/reports?type=${t.type}`); DrawTabs(); Load(); },
    }, Icon(t.icon), h('span', null, t.title))));
  }

  let seq = 0;
  async function Load() {
    const mine = ++seq;
    printBtn.disabled = true;
    doc.classList.add('loading');
    try {
      const res = await Get('/api/report-preview', { type });
      if (mine !== seq) return;
      html = res.html;
      Clear(doc).append(DocumentFrame(res.html));
      printBtn.disabled = false;
    } catch (e) {
      if (mine !== seq) return;
      Clear(doc).append(h('div', { class: 'form-error', role: 'alert' }, Icon('circle-exclamation'), h('span', null, e.message)));
    } finally {
      if (mine === seq) doc.classList.remove('loading');
    }
  }

  root.append(
    h('div', { class: 'page-head' },
      h('div', null, h('h1', null, 'Reports'), h('p', { class: 'muted' }, 'Statements are built from the book as it stands now.')),
      h('div', { class: 'page-actions' }, printBtn, exportBtn)),
    exportNote,
    tabs,
    Card(null, null, doc));
  DrawTabs();
  Load();
  return { Update: Load };
}
