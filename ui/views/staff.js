// Staff access: switch it on, set who may sign in with which PIN, what each role may see and
// do, and read the audit log. The server checks every save (an administrator's session or
// PIN), so this screen only prepares the configuration and shows the answer.
import { Post, SetToken, Token } from '../api.js';
import { Can, Enabled, ExpandViews, LoadAccess, ShowSignIn } from '../auth.js';
import { h, Clear, Icon, Field, ErrorBox, ShowError, Card, Badge, EmptyState } from '../dom.js';
import { Busy } from '../forms.js';
import { NiceDate } from '../format.js';
import { store } from '../store.js';

const kActions = [
  ['canCreate', 'Create records'], ['canEdit', 'Edit records'], ['canDelete', 'Delete'],
  ['canExport', 'Export'], ['canPrint', 'Print'], ['canViewFinancials', 'View financials'],
  ['canManageSettings', 'Manage settings'], ['canManageUsers', 'Manage users'],
];

const eqi = (a, b) => String(a || '').trim().toLowerCase() === String(b || '').trim().toLowerCase();

function Checkbox(label, checked, onChange, attrs = {}) {
  const box = h('input', { type: 'checkbox', checked, ...attrs });
  box.addEventListener('change', () => onChange(box.checked));
  return h('label', { class: 'check' }, box, h('span', null, label));
}

// Screens as checkboxes; `views` [{id, title}]; writes ["*"] when every screen is ticked.
function ScreenPicker(list, views, onChange) {
  const ids = views.map((v) => v.id);
  const chosen = new Set(ExpandViews(list, ids));
  const wrap = h('div', { class: 'check-grid' });
  for (const v of views) {
    wrap.append(Checkbox(v.title, chosen.has(v.id), (on) => {
      if (on) chosen.add(v.id); else chosen.delete(v.id);
      onChange(chosen.size === ids.length ? ['*'] : ids.filter((id) => chosen.has(id)));
    }));
  }
  return wrap;
}

function ActionPicker(actions, onChange) {
  const current = { ...(actions || {}) };
  return h('div', { class: 'check-grid' }, kActions.map(([key, label]) => Checkbox(label, Boolean(current[key]), (on) => {
    current[key] = on;
    onChange({ ...current });
  })));
}

export function Mount(root, ctx) {
  const views = ctx.views;
  const body = h('div');
  root.append(h('div', { class: 'page-head' }, h('div', null, h('h1', null, 'Staff access'),
    h('p', { class: 'muted' }, 'Accounts, PINs and what each role may see and do. Off until you switch it on.'))), body);

  let draft = null;

  function Draft() {
    const c = store.rbac;
    draft = JSON.parse(JSON.stringify({
      enabled: Boolean(c.enabled),
      requireLoginOnStart: Boolean(c.requireLoginOnStart),
      autoLockMinutes: Number(c.autoLockMinutes) || 0,
      roles: c.roles || [],
      users: (c.users || []).map((u) => { const copy = { ...u }; delete copy.hasPin; return copy; }),
    }));
    draft.pinSet = Object.fromEntries((c.users || []).map((u) => [u.id, Boolean(u.hasPin)]));
  }

  function Draw() {
    Clear(body);
    if (!store.rbac) {
      body.append(EmptyState('user-shield', 'Staff access is not available', 'This program does not offer staff accounts.'));
      return;
    }
    const roles = draft.roles;
    const error = ErrorBox();
    error.dataset.testid = 'staff-error';
    const adminPin = h('input', { type: 'password', inputmode: 'numeric', autocomplete: 'off', maxlength: 12, placeholder: 'Only if not signed in as an administrator' });
    const save = h('button', { type: 'button', class: 'btn btn-primary btn-lg', 'data-testid': 'staff-save' }, Icon('floppy-disk'), h('span', null, 'Save staff access'));

    const minutes = h('input', { type: 'number', min: 0, max: 1440, step: 1, inputmode: 'numeric', value: draft.autoLockMinutes });
    minutes.addEventListener('input', () => { draft.autoLockMinutes = Math.max(0, Math.trunc(Number(minutes.value) || 0)); });
    body.append(Card('Switches', 'user-shield',
      h('div', { class: 'switches' },
        Checkbox('Staff access on: changes need a signed-in staff member', draft.enabled, (on) => { draft.enabled = on; }, { 'data-testid': 'rbac-enabled' }),
        Checkbox('Ask for sign-in as soon as the page opens', draft.requireLoginOnStart, (on) => { draft.requireLoginOnStart = on; })),
      h('div', { class: 'form-grid' }, Field('Lock after idle minutes (0 = never)', minutes)),
      Enabled() && store.user ? h('p', { class: 'muted small' }, `Signed in as ${store.user.name}.`) : null));

    const userList = h('div', { class: 'stack' });
    draft.users.forEach((u, i) => {
      const name = h('input', { type: 'text', value: u.name || '', 'aria-label': 'Name' });
      name.addEventListener('input', () => { u.name = name.value; });
      const username = h('input', { type: 'text', value: u.username || '', autocomplete: 'off', 'aria-label': 'Username' });
      username.addEventListener('input', () => { u.username = username.value; });
      const role = h('select', { 'aria-label': 'Role' }, roles.map((r) => h('option', { value: r.id, selected: eqi(r.id, u.roleId) }, r.name || r.id)));
      role.addEventListener('change', () => { u.roleId = role.value; });
      const pin = h('input', { type: 'password', inputmode: 'numeric', autocomplete: 'new-password', maxlength: 8, placeholder: draft.pinSet[u.id] ? 'Leave empty to keep' : '4 to 8 digits', 'data-testid': `pin-${u.username || i}` });
      pin.addEventListener('input', () => { if (pin.value) u.pin = pin.value; else delete u.pin; });
      const custom = h('div', { class: 'custom-perms', hidden: !u.useCustomPermissions },
        h('p', { class: 'muted small' }, 'Screens'), ScreenPicker(u.allowedViews || ['*'], views, (list) => { u.allowedViews = list; }),
        h('p', { class: 'muted small' }, 'Actions'), ActionPicker(u.actions, (a) => { u.actions = a; }));
      const remove = h('button', { type: 'button', class: 'btn btn-ghost btn-sm', onclick: () => { draft.users.splice(i, 1); Draw(); } }, Icon('xmark'), h('span', null, 'Remove'));
      userList.append(h('div', { class: 'editor-row', 'data-user': u.username || '' },
        h('div', { class: 'editor-row-head' },
          h('strong', null, u.name || 'New staff member'),
          draft.pinSet[u.id] ? Badge('PIN set', 'good') : Badge('No PIN', 'warn'),
          u.active === false ? Badge('Suspended', 'danger') : null,
          u.id === 'usr-admin' ? null : remove),
        h('div', { class: 'form-grid form-grid-4' },
          Field('Name', name), Field('Username', username), Field('Role', role), Field(draft.pinSet[u.id] ? 'New PIN' : 'PIN', pin)),
        h('div', { class: 'switches' },
          Checkbox('Active', u.active !== false, (on) => { u.active = on; }),
          Checkbox('Own screens and actions instead of the role’s', Boolean(u.useCustomPermissions), (on) => { u.useCustomPermissions = on; custom.hidden = !on; })),
        custom));
    });
    const addUser = h('button', {
      type: 'button', class: 'btn', onclick: () => {
        draft.users.push({ id: '', name: '', username: '', roleId: 'cashier', active: true, useCustomPermissions: false, allowedViews: ['*'], allowedSuiteTabs: [], actions: {} });
        Draw();
      },
    }, Icon('user-plus'), h('span', null, 'Add staff member'));
    body.append(Card('Staff members', 'users', userList, h('div', { class: 'form-actions' }, addUser)));

    const roleList = h('div', { class: 'stack' });
    roles.forEach((r, i) => {
      const name = h('input', { type: 'text', value: r.name || '', 'aria-label': 'Role name' });
      name.addEventListener('input', () => { r.name = name.value; });
      const desc = h('input', { type: 'text', value: r.description || '', 'aria-label': 'Description' });
      desc.addEventListener('input', () => { r.description = desc.value; });
      const full = Boolean(r.fullAccess) || eqi(r.id, 'admin');
      const inUse = draft.users.some((u) => eqi(u.roleId, r.id));
      roleList.append(h('details', { class: 'editor-row role-row' },
        h('summary', null, h('strong', null, r.name || r.id), r.isSystem ? Badge('Built-in', 'neutral') : null, full ? Badge('Full access', 'good') : null,
          h('span', { class: 'muted small role-desc' }, r.description || '')),
        h('div', { class: 'form-grid' }, Field('Name', name), Field('Description', desc)),
        full ? h('p', { class: 'muted small' }, 'Full access: every screen and every action.') : [
          h('p', { class: 'muted small' }, 'Screens'), ScreenPicker(r.allowedViews || [], views, (list) => { r.allowedViews = list; }),
          h('p', { class: 'muted small' }, 'Actions'), ActionPicker(r.actions, (a) => { r.actions = a; })],
        r.isSystem || inUse ? null : h('button', { type: 'button', class: 'btn btn-ghost btn-sm', onclick: () => { roles.splice(i, 1); Draw(); } }, Icon('xmark'), h('span', null, 'Remove role'))));
    });
    const addRole = h('button', {
      type: 'button', class: 'btn', onclick: () => {
        roles.push({ id: `role-${Date.now().toString(36)}`, name: 'New role', description: '', isSystem: false, fullAccess: false, allowedViews: ['0'], allowedSuiteTabs: [], actions: { canPrint: true } });
        Draw();
        roleList.lastElementChild && (roleList.lastElementChild.open = true);
      },
    }, Icon('plus'), h('span', null, 'Add role'));
    body.append(Card('Roles', 'list', roleList, h('div', { class: 'form-actions' }, addRole)));

    save.addEventListener('click', () => Busy(save, async () => {
      ShowError(error, '');
      const badPin = draft.users.find((u) => u.pin && !/^\d{4,8}$/.test(u.pin));
      if (badPin) { ShowError(error, `The PIN of ${badPin.name || badPin.username || 'a new staff member'} must be 4 to 8 digits.`); return; }
      const nameless = draft.users.find((u) => !String(u.name || '').trim() || !String(u.username || '').trim());
      if (nameless) { ShowError(error, 'Every staff member needs a name and a username.'); return; }
      try {
        const res = await Post('/api/zendra/rbac/save', {
          token: Token(),
          adminPin: adminPin.value,
          enabled: draft.enabled,
          requireLoginOnStart: draft.requireLoginOnStart,
          autoLockMinutes: draft.autoLockMinutes,
          roles: draft.roles,
          users: draft.users,
        });
        // Saving without a session signs the acting administrator in.
        if (res.token && res.token !== Token()) SetToken(res.token);
        store.rbac = res;
        store.user = res.currentUser || null;
        ctx.toast('Staff access saved.', 'success');
        Draft();
        await ctx.refresh();
        ctx.go('#/staff');
      } catch (e) {
        ShowError(error, e.message);
      }
    }));
    const showPin = Enabled() && !Can('canManageUsers');
    body.append(h('div', { class: 'sticky-actions' },
      showPin ? h('div', { class: 'form-grid' }, Field('Administrator PIN', adminPin, 'Needed when you are not signed in as a user manager.')) : null,
      error, h('div', { class: 'form-actions' }, save,
        Enabled() && !store.user ? h('button', { type: 'button', class: 'btn btn-ghost', onclick: () => ShowSignIn({ blocking: false }) }, Icon('arrow-right-to-bracket'), h('span', null, 'Sign in')) : null)));

    const log = (store.rbac.auditLog || []);
    body.append(Card('Audit log', 'clock-rotate-left',
      h('div', { class: 'form-actions' }, h('button', {
        type: 'button', class: 'btn btn-sm', onclick: async (ev) => {
          await Busy(ev.currentTarget, async () => {
            try { await LoadAccess(); Draft(); Draw(); } catch (e) { ctx.toast(e.message, 'error'); }
          });
        },
      }, Icon('rotate'), h('span', null, 'Reload'))),
      log.length ? h('div', { class: 'table-wrap' }, h('table', { class: 'table table-cards', 'data-testid': 'audit-log' },
        h('thead', null, h('tr', null, h('th', null, 'When'), h('th', null, 'Who'), h('th', null, 'What'))),
        h('tbody', null, log.map((a) => h('tr', null,
          h('td', { 'data-label': 'When' }, `${NiceDate(a.ts)} ${String(a.ts || '').slice(11, 16)}`),
          h('td', { 'data-label': 'Who' }, a.actor), h('td', { 'data-label': 'What' }, a.event))))))
        : EmptyState('clock-rotate-left', 'No entries yet', 'Sign-ins, failed PINs, sign-outs and changes are recorded here.')));
  }

  (async () => {
    try { await LoadAccess(); } catch (e) { ctx.toast(e.message, 'error'); }
    if (store.rbac) Draft();
    Draw();
  })();
  return {};
}
