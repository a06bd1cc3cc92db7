// Every call to the loan book goes through Request: it carries the staff session token, turns
// each failure into an TApiError whose message is what the user reads, and watches the
// connection so that a PC that went away shows a banner until it answers again.

const kTokenKey = 'zendra.staffToken';

export class TApiError extends Error {
  constructor(message, status, body, signInNeeded = false, method = 'GET') {
    super(message);
    this.status = status;  // 0 when no answer came at all
    this.body = body || null;
    this.signInNeeded = signInNeeded;
    this.method = method;
  }
  get rbacRequired() { return this.signInNeeded; }
  get rbacDenied() { return Boolean(this.body && this.body.rbacDenied); }
  get offline() { return this.status === 0; }
}

let token = '';
try { token = sessionStorage.getItem(kTokenKey) || ''; } catch { token = ''; }

export function Token() { return token; }

export function SetToken(value) {
  token = value || '';
  try {
    if (token) sessionStorage.setItem(kTokenKey, token); else sessionStorage.removeItem(kTokenKey);
  } catch { /* private mode: the token then lives as long as the page */ }
}

const listeners = { signInNeeded: new Set(), offline: new Set(), online: new Set() };
export function On(event, fn) { listeners[event].add(fn); }
function Emit(event, arg) { for (const fn of listeners[event]) fn(arg); }

let offline = false;
let retry_timer = 0;
let retry_delay = 2000;

export function IsOffline() { return offline; }

function GoOffline() {
  if (offline) return;
  offline = true;
  retry_delay = 2000;
  Emit('offline');
  ScheduleProbe();
}

function ScheduleProbe() {
  clearTimeout(retry_timer);
  retry_timer = setTimeout(Probe, retry_delay);
}

// Any HTTP answer, even a refusal, proves the program is back; only a failed fetch does not.
async function Probe() {
  try {
    await fetch('/api/zendra/sync/ping', { cache: 'no-store' });
  } catch {
    retry_delay = Math.min(retry_delay * 1.5, 15000);
    Emit('offline', retry_delay);
    ScheduleProbe();
    return;
  }
  GoOnline();
}

function GoOnline() {
  if (!offline) return;
  offline = false;
  clearTimeout(retry_timer);
  Emit('online');
}

export function RetryNow() {
  if (offline) { clearTimeout(retry_timer); Probe(); }
}

// A quiet ping while the page is open, so a PC that went away shows the banner before the
// next click, not after it.
export function StartHeartbeat(every = 15000) {
  setInterval(async () => {
    if (offline || document.visibilityState !== 'visible') return;
    try {
      await fetch('/api/zendra/sync/ping', { cache: 'no-store' });
    } catch {
      GoOffline();
    }
  }, every);
}

// method: 'GET' | 'POST'; query: object of query parameters; body: object sent as JSON.
export async function Request(method, path, { query, body } = {}) {
  const url = new URL(path, window.location.origin);
  for (const [key, value] of Object.entries(query || {})) {
    if (value !== undefined && value !== null) url.searchParams.set(key, String(value));
  }
  if (token) url.searchParams.set('_znd_tok', token);
  const init = { method, cache: 'no-store', headers: {} };
  if (method !== 'GET') {
    const payload = { ...(body || {}) };
    if (token) payload._zndToken = token;
    init.body = JSON.stringify(payload);
    init.headers['Content-Type'] = 'application/json';
  }

  let response;
  try {
    response = await fetch(url, init);
  } catch {
    GoOffline();
    throw new TApiError('No connection to the loan book PC. Check that it is switched on and the program is running; this page keeps retrying.', 0);
  }
  GoOnline();

  const text = await response.text();
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch { data = null; }

  if (!response.ok || (data && data.ok === false)) {
    const message = data && typeof data.error === 'string' && data.error.trim()
      ? data.error
      : `The loan book answered ${response.status}${response.statusText ? ` ${response.statusText}` : ''}.`;
    // A wrong PIN is a 401 too, but it is the sign-in form's own answer, not a call to sign in.
    const signInNeeded = Boolean(data && data.rbacRequired) ||
      (response.status === 401 && !url.pathname.startsWith('/api/zendra/rbac/'));
    const error = new TApiError(message, response.status, data, signInNeeded, method);
    if (signInNeeded) Emit('signInNeeded', error);
    throw error;
  }
  if (data === null || typeof data !== 'object') {
    throw new TApiError('The loan book sent an answer this page could not read.', response.status);
  }
  return data;
}

export const Get = (path, query) => Request('GET', path, { query });
export const Post = (path, body) => Request('POST', path, { body });
