// What the page knows about the loan book and the person using it. One copy, shared by every
// screen; `state` is replaced whole by each reload of /api/state.
import { Get } from './api.js';

export const store = {
  state: null,   // last GET /api/state
  rbac: null,    // last staff access configuration view (null when the route is missing)
  user: null,    // signed-in staff member, or the owner while staff access is off
};

export async function LoadState() {
  store.state = await Get('/api/state');
  return store.state;
}

export function Settings() {
  return (store.state && store.state.settings) || {};
}

export function FindLoan(id) {
  const loans = (store.state && store.state.loans) || [];
  return loans.find((l) => Number(l.id) === Number(id)) || null;
}

export function FindBorrower(id) {
  const list = (store.state && store.state.borrowers) || [];
  return list.find((b) => Number(b.id) === Number(id)) || null;
}

// Name printed as "received by", "loan officer", "applied by" when an officer is signed in.
export function OfficerName(fallback) {
  const name = store.rbac && store.rbac.enabled && store.user && store.user.name;
  return name ? String(name) : fallback;
}
