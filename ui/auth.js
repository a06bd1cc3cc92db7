// Staff access as the page applies it: which screens a signed-in staff member sees, the
// sign-in dialog, locking the workstation by hand or after idle minutes. The server decides
// what may be written; this module only keeps the page in step with that configuration.
import { Get, Post, SetToken, Token, TApiError } from './api.js';
import { h, Clear, Field, ErrorBox, ShowError, Icon } from './dom.js';
import { store } from './store.js';

const eqi = (a, b) => String(a || '').trim().toLowerCase() === String(b || '').trim().toLowerCase();

// Screens named by the preset lists of the built-in roles.
const kPresetViews = {
  __preset_frontdesk__: ['dashboard', 'borrowers', 'loans', 'repayments', 'penalties'],
  __preset_finance__: ['dashboard', 'loans', 'repayments', 'penalties', 'reports'],
};

export function Enabled() {
  return Boolean(store.rbac && store.rbac.enabled);
}

function RoleOf(user) {
  const roles = (store.rbac && store.rbac.roles) || [];
  return user ? roles.find((r) => eqi(r.id, user.roleId)) || null : null;
}

// Same order of rules as the server's permission check, so buttons and answers agree.
export function Can(action) {
  if (!Enabled()) return true;
  const user = store.user;
  if (!user || user.active === false) return false;
  const role = RoleOf(user);
  if ((role && role.fullAccess) || eqi(user.roleId, 'admin')) return true;
  if (user.useCustomPermissions && user.actions) return Boolean(user.actions[action]);
  return Boolean(role && role.actions && role.actions[action]);
}

// allViews: the screen ids in menu order. Items of an allowedViews list are "*", a preset
// name, a screen id, or a number: the screen's position in the menu (0 is the dashboard).
export function ExpandViews(list, allViews) {
  const out = new Set();
  for (const raw of Array.isArray(list) ? list : []) {
    const item = String(raw).trim();
    if (item === '*') return [...allViews];
    if (kPresetViews[item]) kPresetViews[item].forEach((v) => out.add(v));
    else if (/^\d+$/.test(item) && allViews[Number(item)]) out.add(allViews[Number(item)]);
    else if (allViews.includes(item.toLowerCase())) out.add(item.toLowerCase());
  }
  return allViews.filter((v) => out.has(v));
}

export function AllowedViews(allViews) {
  if (!Enabled()) return [...allViews];
  const user = store.user;
  if (!user) return [];
  const role = RoleOf(user);
  if ((role && role.fullAccess) || eqi(user.roleId, 'admin')) return [...allViews];
  const list = user.useCustomPermissions && Array.isArray(user.allowedViews)
    ? user.allowedViews : (role && role.allowedViews) || [];
  const views = ExpandViews(list, allViews);
  // Managing users is a permission of its own: whoever has it reaches the staff screen.
  if (Can('canManageUsers') && allViews.includes('staff') && !views.includes('staff')) views.push('staff');
  return views;
}

// Reads the configuration with the current token. A program without the staff routes
// (404) runs with staff access off.
export async function LoadAccess() {
  try {
    const config = await Get('/api/zendra/rbac/config');
    store.rbac = config;
    store.user = config.currentUser || null;
    if (config.enabled && Token() && !config.currentUser) SetToken('');  // session ended with a restart
  } catch (e) {
    if (e instanceof TApiError && e.status === 404) {
      store.rbac = null;
      store.user = null;
      return;
    }
    throw e;
  }
}

export function NeedsSignIn() {
  return Enabled() && !store.user;
}

export function StartRequiresSignIn() {
  return NeedsSignIn() && Boolean(store.rbac.requireLoginOnStart);
}

// ---- sign-in dialog -------------------------------------------------------------------------

let dialog_open = false;
let on_signed_in = () => {};

export function OnSignedIn(fn) { on_signed_in = fn; }

export function SignInOpen() { return dialog_open; }

// blocking: no way to close it other than signing in (start-up sign-in, locked workstation).
export function ShowSignIn({ reason, blocking }) {
  const dlg = document.getElementById('signin-dialog');
  if (dialog_open) {
    if (reason) dlg.querySelector('.signin-reason').textContent = reason;
    return;
  }
  dialog_open = true;
  const users = ((store.rbac && store.rbac.users) || []).filter((u) => u.active !== false);
  const roles = (store.rbac && store.rbac.roles) || [];
  const roleName = (u) => (roles.find((r) => eqi(r.id, u.roleId)) || {}).name || u.roleId || '';

  const userSel = h('select', { name: 'user', required: true, autocomplete: 'username' });
  for (const u of users) {
    userSel.append(h('option', { value: u.id }, `${u.name || u.username}${roleName(u) ? ` — ${roleName(u)}` : ''}`));
  }
  let last = '';
  try { last = localStorage.getItem('zendra.lastUser') || ''; } catch { last = ''; }
  if (last && users.some((u) => u.id === last)) userSel.value = last;

  const pin = h('input', {
    type: 'password', name: 'pin', inputmode: 'numeric', autocomplete: 'current-password',
    required: true, maxlength: 12, class: 'pin-input',
  });
  const error = ErrorBox();
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-block' }, Icon('arrow-right-to-bracket'), h('span', null, 'Sign in'));
  const cancel = blocking ? null : h('button', { type: 'button', class: 'btn btn-ghost btn-block', onclick: () => Close() }, 'Not now');

  const form = h('form', { class: 'signin-form', method: 'dialog' },
    h('div', { class: 'signin-head' }, h('span', { class: 'signin-lock' }, Icon('lock')),
      h('h2', { id: 'signin-title' }, 'Staff sign-in'),
      h('p', { class: 'signin-reason' }, reason || 'Sign in with your staff account and PIN.')),
    users.length ? Field('Staff member', userSel) : h('p', { class: 'muted' }, 'No active staff accounts are set up.'),
    Field('PIN', pin),
    error, submit, cancel);

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    ShowError(error, '');
    submit.disabled = true;
    try {
      const res = await Post('/api/zendra/rbac/login', { userId: userSel.value, pin: pin.value });
      SetToken(res.token);
      store.rbac = res.config || store.rbac;
      store.user = res.user || (res.config && res.config.currentUser) || null;
      try { localStorage.setItem('zendra.lastUser', userSel.value); } catch { /* remembered for this visit only */ }
      Close();
      on_signed_in();
    } catch (e) {
      ShowError(error, e.message);
      pin.select();
      pin.focus();
    } finally {
      submit.disabled = false;
    }
  });

  function Close() {
    dialog_open = false;
    dlg.close();
  }

  dlg.oncancel = (ev) => { if (blocking) ev.preventDefault(); else dialog_open = false; };
  Clear(dlg).append(form);
  document.body.classList.toggle('locked', Boolean(blocking));
  dlg.showModal();
  (users.length > 1 ? userSel : pin).focus();
  dlg.addEventListener('close', () => { dialog_open = false; document.body.classList.remove('locked'); }, { once: true });
}

// ---- locking --------------------------------------------------------------------------------

export async function Lock(reason) {
  const token = Token();
  SetToken('');
  store.user = null;
  if (token) {
    try { await Post('/api/zendra/rbac/logout', { token }); } catch { /* the session is gone either way */ }
  }
  ShowSignIn({ reason: reason || 'Workstation locked. Sign in to continue.', blocking: true });
}

let last_activity = Date.now();
let lock_timer = 0;

// Checks once a minute; any key, click or touch counts as activity.
export function InstallAutoLock(onLocked) {
  for (const ev of ['pointerdown', 'keydown', 'wheel', 'touchstart']) {
    window.addEventListener(ev, () => { last_activity = Date.now(); }, { passive: true, capture: true });
  }
  clearInterval(lock_timer);
  lock_timer = setInterval(() => {
    const minutes = Number(store.rbac && store.rbac.autoLockMinutes) || 0;
    if (!Enabled() || minutes <= 0 || !store.user || dialog_open) return;
    if (Date.now() - last_activity >= minutes * 60000) {
      Lock(`Locked after ${minutes} idle minute${minutes === 1 ? '' : 's'}. Sign in to continue.`);
      onLocked();
    }
  }, 30000);
}
