// The page's entry point: menu, routing between screens, reloading /api/state after every
// change, the connection banner, toasts, and the staff sign-in gate around it all.
import { On, RetryNow, IsOffline, StartHeartbeat } from './api.js';
import {
  AllowedViews, Enabled, InstallAutoLock, LoadAccess, Lock, NeedsSignIn, OnSignedIn,
  ShowSignIn, StartRequiresSignIn,
} from './auth.js';
import { h, Clear, Icon, HydrateIcons, EmptyState } from './dom.js';
import { InstallPrintHooks } from './print.js';
import { store, LoadState } from './store.js';
import * as Dashboard from './views/dashboard.js';
import * as Borrowers from './views/borrowers.js';
import * as Loans from './views/loans.js';
import * as Repayments from './views/repayments.js';
import * as Penalties from './views/penalties.js';
import * as Reports from './views/reports.js';
import * as SettingsView from './views/settings.js';
import * as Staff from './views/staff.js';

const kViews = [
  { id: 'dashboard', title: 'Dashboard', icon: 'gauge-high', module: Dashboard },
  { id: 'borrowers', title: 'Borrowers', icon: 'users', module: Borrowers },
  { id: 'loans', title: 'Loans', icon: 'hand-holding-dollar', module: Loans },
  { id: 'repayments', title: 'Repayments', icon: 'money-bill-wave', module: Repayments },
  { id: 'penalties', title: 'Penalties', icon: 'gavel', module: Penalties },
  { id: 'reports', title: 'Reports', icon: 'file-lines', module: Reports },
  { id: 'settings', title: 'Settings', icon: 'gear', module: SettingsView },
  { id: 'staff', title: 'Staff access', icon: 'user-shield', module: Staff },
];
const kViewIds = kViews.map((v) => v.id);

const main = document.getElementById('main');
let current = null;  // { id, key, instance }

// ---- toasts ---------------------------------------------------------------------------------

function Toast(message, kind = 'info') {
  const box = document.getElementById('toasts');
  const close = h('button', { type: 'button', class: 'toast-close', 'aria-label': 'Dismiss' }, Icon('xmark'));
  const icon = kind === 'error' ? 'circle-exclamation' : kind === 'success' ? 'circle-check' : 'circle-info';
  const el = h('div', { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    Icon(icon), h('span', null, message), close);
  close.addEventListener('click', () => el.remove());
  box.append(el);
  // At most three at once, so that a phone still shows the page; errors go last.
  const others = [...box.children].filter((t) => !t.classList.contains('toast-error'));
  while (box.children.length > 3 && others.length) others.shift().remove();
  // Errors wait to be dismissed, so that none goes by unread.
  if (kind !== 'error') setTimeout(() => el.remove(), 4000);
}

// ---- reloading ------------------------------------------------------------------------------

async function ReloadState() {
  await LoadState();
  ApplyBranding();
}

// After every change: new figures for every screen, without wiping a form or a receipt on show.
async function Refresh() {
  try {
    await ReloadState();
  } catch (e) {
    if (!e.rbacRequired) Toast(`Could not reload the loan book: ${e.message}`, 'error');
    return;
  }
  RenderChrome();
  if (current && current.instance && current.instance.Update) current.instance.Update();
}

function ApplyBranding() {
  const settings = (store.state && store.state.settings) || {};
  document.getElementById('brand-name').textContent = settings.institutionName || 'Zendra Loan';
  document.title = settings.institutionName ? `${settings.institutionName} · Loan book` : 'Zendra Loan';
  const color = String(settings.brandColor || '').trim();
  const rootStyle = document.documentElement.style;
  if (color && CSS.supports('color', color)) {
    rootStyle.setProperty('--brand', color);
    rootStyle.setProperty('--on-brand', IsLight(color) ? '#0f172a' : '#ffffff');
  } else {
    rootStyle.removeProperty('--brand');
    rootStyle.removeProperty('--on-brand');
  }
}

// A pale brand colour would leave white button text unreadable.
function IsLight(color) {
  const probe = h('span', { style: `color:${color};display:none` });
  document.body.append(probe);
  const rgb = getComputedStyle(probe).color.match(/[\d.]+/g) || [0, 0, 0];
  probe.remove();
  const [r, g, b] = rgb.map(Number).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.45;
}

// ---- menu and header ------------------------------------------------------------------------

function RenderChrome() {
  const nav = document.getElementById('sidenav');
  const allowed = AllowedViews(kViewIds);
  const active = current ? current.id : ParseHash().view;
  Clear(nav).append(h('ul', null, kViews.filter((v) => allowed.includes(v.id)).map((v) =>
    h('li', null, h('a', {
      href: `#/${v.id}`, class: v.id === active ? 'active' : '', 'aria-current': v.id === active ? 'page' : null,
    }, Icon(v.icon), h('span', null, v.title))))));

  const box = Clear(document.getElementById('session-box'));
  if (Enabled() && store.user) {
    box.append(
      h('span', { class: 'session-user', title: `Signed in: ${store.user.name || store.user.username}` }, Icon('user'),
        h('span', { class: 'session-name' }, store.user.name || store.user.username),
        h('span', { class: 'session-first', 'aria-hidden': 'true' }, String(store.user.name || store.user.username).split(/[\s/]+/)[0])),
      h('button', {
        type: 'button', class: 'btn btn-ghost btn-sm', 'aria-label': 'Lock workstation',
        onclick: () => { Lock(); RenderChrome(); },
      }, Icon('lock'), h('span', { class: 'hide-narrow' }, 'Lock')));
  } else if (Enabled()) {
    box.append(h('button', {
      type: 'button', class: 'btn btn-ghost btn-sm', onclick: () => ShowSignIn({ blocking: false }),
    }, Icon('arrow-right-to-bracket'), h('span', null, 'Sign in')));
  }
}

function SetNavOpen(open) {
  document.body.classList.toggle('nav-open', open);
  document.getElementById('nav-toggle').setAttribute('aria-expanded', String(open));
  document.getElementById('nav-scrim').hidden = !open;
}

// ---- routing --------------------------------------------------------------------------------

// "#/loans/12?x=1" -> { view: 'loans', parts: ['12'], query: URLSearchParams }
function ParseHash() {
  const raw = window.location.hash.replace(/^#\/?/, '');
  const [path, search] = raw.split('?');
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  return { view: parts[0] || 'dashboard', parts: parts.slice(1), query: new URLSearchParams(search || '') };
}

function Go(hash) {
  if (window.location.hash === hash) Route(true);
  else window.location.hash = hash;
}

const ctx = {
  refresh: Refresh,
  toast: Toast,
  go: Go,
  views: kViews.map(({ id, title }) => ({ id, title })),
};

function Route(force) {
  SetNavOpen(false);
  if (NeedsSignIn() && !store.state) return;  // nothing to show until someone signs in
  const route = ParseHash();
  const allowed = AllowedViews(kViewIds);
  const key = window.location.hash;
  if (!force && current && current.key === key) return;

  if (!allowed.length) {
    current = null;
    Clear(main).append(EmptyState('lock', 'No screens assigned', 'Your staff account has no screens. Ask your administrator to assign some.'));
    RenderChrome();
    return;
  }
  let view = kViews.find((v) => v.id === route.view);
  if (!view || !allowed.includes(view.id)) {
    const fallback = allowed.includes('dashboard') ? 'dashboard' : allowed[0];
    if (view && route.view !== fallback) Toast(`Your account cannot open ${view.title}.`, 'error');
    window.location.replace(`#/${fallback}`);
    return;
  }
  if (current && current.instance && current.instance.Unmount) current.instance.Unmount();
  Clear(main);
  current = { id: view.id, key, instance: null };
  RenderChrome();
  if (!store.state) {
    main.append(EmptyState('wifi', 'Waiting for the loan book', 'The page will load as soon as the loan book PC answers.'));
    return;
  }
  try {
    current.instance = view.module.Mount(main, ctx, route) || null;
  } catch (e) {
    Clear(main).append(EmptyState('triangle-exclamation', 'This screen failed to open', e.message));
    console.error(e);
  }
  window.scrollTo(0, 0);
}

// ---- connection banner ----------------------------------------------------------------------

function ShowOffline() {
  const banner = document.getElementById('conn-banner');
  Clear(banner).append(Icon('wifi'),
    h('span', null, 'Connection to the loan book lost. Retrying…'),
    h('button', { type: 'button', class: 'btn btn-sm btn-light', onclick: RetryNow }, 'Retry now'));
  banner.hidden = false;
  document.body.classList.add('offline');
}

// Figures come back without reopening the screen, so a form being typed survives the gap.
async function BackOnline() {
  document.getElementById('conn-banner').hidden = true;
  document.body.classList.remove('offline');
  Toast('Connection restored.', 'success');
  if (store.state) await Refresh(); else await Start();
}

// ---- start ----------------------------------------------------------------------------------

async function Start() {
  try {
    await LoadAccess();
  } catch (e) {
    if (!IsOffline()) Toast(`Could not read staff access settings: ${e.message}`, 'error');
    Route(true);
    return;
  }
  if (StartRequiresSignIn()) {
    RenderChrome();
    Clear(main);
    ShowSignIn({ blocking: true });
    return;
  }
  try {
    await ReloadState();
  } catch (e) {
    if (!IsOffline() && !e.rbacRequired) Toast(`Could not load the loan book: ${e.message}`, 'error');
  }
  RenderChrome();
  Route(true);
}

function Boot() {
  HydrateIcons(document);
  InstallPrintHooks();
  document.getElementById('nav-toggle').addEventListener('click', () => SetNavOpen(!document.body.classList.contains('nav-open')));
  document.getElementById('nav-scrim').addEventListener('click', () => SetNavOpen(false));
  window.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') SetNavOpen(false); });
  window.addEventListener('hashchange', () => Route(false));

  On('offline', ShowOffline);
  On('online', BackOnline);
  // A refused read means nothing can be shown without a session; a refused write can wait.
  On('signInNeeded', (e) => ShowSignIn({ reason: store.state ? e.message : '', blocking: !store.state || e.method === 'GET' }));
  OnSignedIn(async () => {
    try { await ReloadState(); } catch (e) { Toast(e.message, 'error'); }
    RenderChrome();
    Route(true);
  });
  InstallAutoLock(() => { RenderChrome(); });
  StartHeartbeat();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && store.state && !IsOffline()) Refresh();
  });
  Start();
}

Boot();
