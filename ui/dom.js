// Small DOM helpers. Every text reaches the page through textContent or an attribute value,
// so nothing a borrower, an officer or the server types can become markup. The only markup
// inserted as it is comes from the server's document routes, which escape their own values.
import { IconChar } from './icons.js';

// h('div', {class: 'x', onclick: fn}, 'text', child, [more, children])
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith('on') && typeof value === 'function') {
        el.addEventListener(key.slice(2), value);
      } else if (key === 'class') {
        el.className = value;
      } else if (key === 'dataset') {
        Object.assign(el.dataset, value);
      } else if (key === 'value' && 'value' in el) {
        el.value = value;
      } else if (key === 'checked' || key === 'selected' || key === 'disabled' || key === 'hidden') {
        el[key] = Boolean(value);
      } else {
        el.setAttribute(key, value === true ? '' : String(value));
      }
    }
  }
  Append(el, children);
  return el;
}

export function Append(parent, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return parent;
}

export function Clear(el) {
  el.replaceChildren();
  return el;
}

export function Icon(name, extraClass) {
  return h('i', { class: extraClass ? `fa ${extraClass}` : 'fa', 'aria-hidden': 'true' }, IconChar(name));
}

// Fills the <i data-icon> placeholders of the static page.
export function HydrateIcons(root) {
  for (const el of root.querySelectorAll('i[data-icon]')) {
    el.textContent = IconChar(el.dataset.icon);
    el.setAttribute('aria-hidden', 'true');
  }
}

export function Button(label, icon, attrs = {}) {
  return h('button', { type: 'button', class: 'btn', ...attrs }, icon ? Icon(icon) : null, label ? h('span', null, label) : null);
}

// A labelled form field; `input` is the control, `hint` an optional line under it.
let field_counter = 0;
export function Field(label, input, hint, extraClass) {
  if (!input.id) input.id = `f${++field_counter}`;
  const hintEl = hint ? h('small', { class: 'hint', id: `${input.id}-hint` }, hint) : null;
  if (hintEl) input.setAttribute('aria-describedby', hintEl.id);
  return h('div', { class: extraClass ? `field ${extraClass}` : 'field' },
    h('label', { for: input.id }, label), input, hintEl);
}

export function Select(name, options, value, attrs = {}) {
  const sel = h('select', { name, ...attrs });
  for (const opt of options) {
    const [v, text] = Array.isArray(opt) ? opt : [opt, opt];
    sel.append(h('option', { value: v, selected: String(v) === String(value) }, text));
  }
  return sel;
}

// The box beside a form that shows the server's own words when it refuses a request.
export function ErrorBox() {
  return h('div', { class: 'form-error', role: 'alert', hidden: true });
}

export function ShowError(box, message) {
  if (!message) {
    box.hidden = true;
    box.textContent = '';
    return;
  }
  Clear(box).append(Icon('circle-exclamation'), h('span', null, message));
  box.hidden = false;
}

export function EmptyState(icon, title, text, action) {
  return h('div', { class: 'empty' }, Icon(icon, 'empty-icon'), h('strong', null, title),
    text ? h('p', null, text) : null, action || null);
}

// Server documents (agreement, receipt, statements): HTML fragments the server has escaped.
export function DocumentFrame(html) {
  const frame = h('div', { class: 'doc-frame' });
  frame.innerHTML = html;
  return frame;
}

export function Card(title, icon, ...body) {
  return h('section', { class: 'card' },
    title ? h('h2', { class: 'card-title' }, icon ? Icon(icon) : null, title) : null, ...body);
}

export function Badge(text, kind) {
  return h('span', { class: `badge badge-${kind || 'neutral'}` }, text);
}

// A yes/no question in the page's own dialog; resolves true only on the confirm button.
export function Confirm({ title, body, okLabel = 'Confirm', icon = 'circle-info' }) {
  const dlg = document.getElementById('confirm-dialog');
  return new Promise((resolve) => {
    const ok = h('button', { type: 'submit', class: 'btn btn-primary', value: 'ok' }, Icon(icon), h('span', null, okLabel));
    const cancel = h('button', { type: 'button', class: 'btn btn-ghost', onclick: () => dlg.close('cancel') }, 'Cancel');
    const form = h('form', { method: 'dialog', class: 'confirm-form' },
      h('h2', null, title), h('div', { class: 'confirm-body' }, body), h('div', { class: 'form-actions' }, ok, cancel));
    Clear(dlg).append(form);
    dlg.returnValue = '';
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
    dlg.showModal();
    ok.focus();
  });
}
