// What the page knows about the loan book and the person using it. One copy, shared by every
// screen; `state` is replaced whole by each reload of /api/state.
import { Get } from './api.js';

export const store = {
  state: null,   // last GET /api/state
  rbac: null,    // last staff access configuration view (null when the route is missing)
  user: null,    // signed-in staff member, or the owner while staff access is off
};

// Loans found by search beyond the snapshot's newest 200, by id. Refreshed with every reload
// of the snapshot, so a loan paid on a moment ago shows its new balance here too.
const kMaxExtraLoans = 50;
const extraLoans = new Map();

function InSnapshot(id) {
  const loans = (store.state && store.state.loans) || [];
  return loans.some((l) => Number(l.id) === Number(id));
}

function Remember(loans) {
  for (const l of loans || []) {
    const id = Number(l.id);
    extraLoans.delete(id);
    if (!InSnapshot(id)) extraLoans.set(id, l);
  }
  while (extraLoans.size > kMaxExtraLoans) extraLoans.delete(extraLoans.keys().next().value);
}

export async function LoadState() {
  store.state = await Get('/api/state');
  for (const id of [...extraLoans.keys()]) {
    if (InSnapshot(id)) { extraLoans.delete(id); continue; }
    try {
      const res = await Get('/api/loans', { id, limit: 1 });
      const fresh = (res.loans || [])[0];
      if (fresh) extraLoans.set(id, fresh); else extraLoans.delete(id);
    } catch { /* kept as it was; the next reload tries again */ }
  }
  return store.state;
}

// True when the book holds more loans than the snapshot lists: searches then ask the server.
export function SnapshotIsPartial() {
  const s = store.state;
  return Boolean(s && s.kpis && Number(s.kpis.totalLoanCount) > ((s.loans || []).length));
}

// GET /api/loans with `params` ({q, status, borrowerId, id, limit}); the loans found are
// remembered so FindLoan knows them.
export async function SearchLoans(params) {
  const res = await Get('/api/loans', params);
  Remember(res.loans);
  return res;
}

// The loan from the snapshot, or from the server when the snapshot does not list it.
export async function EnsureLoan(id) {
  const known = FindLoan(id);
  if (known || !id) return known;
  await SearchLoans({ id, limit: 1 });
  return FindLoan(id);
}

export function Settings() {
  return (store.state && store.state.settings) || {};
}

export function FindLoan(id) {
  const loans = (store.state && store.state.loans) || [];
  return loans.find((l) => Number(l.id) === Number(id)) || extraLoans.get(Number(id)) || null;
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
