// Amounts, dates and the little words of the loan book, formatted the same way everywhere and
// independent of the browser's locale (a phone set to French must still print 12,500.00).

function Group(digits) {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// 12500 -> "12,500.00"; rounds to cents like the server does for stored amounts.
export function Amount(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return '0.00';
  const fixed = Math.abs(n).toFixed(2);
  const [whole, cents] = fixed.split('.');
  const sign = n < 0 && fixed !== '0.00' ? '-' : '';
  return `${sign}${Group(whole)}.${cents}`;
}

export function KES(value) {
  const text = Amount(value);
  return text.startsWith('-') ? `-KES ${text.slice(1)}` : `KES ${text}`;
}

// Short form for chart labels: 1.2M, 350K.
export function CompactKES(value) {
  const n = Math.abs(Number(value) || 0);
  if (n >= 1e6) return `${(n / 1e6).toFixed(n >= 1e7 ? 0 : 1)}M`;
  if (n >= 1e4) return `${Math.round(n / 1e3)}K`;
  return Amount(n).replace(/\.00$/, '');
}

export function Percent(value, decimals = 1) {
  const n = Number(value) || 0;
  return `${n.toFixed(decimals)}%`;
}

export function Count(value) {
  return Group(String(Math.trunc(Number(value) || 0)));
}

// What an officer types in an amount box: "12,500", "12 500.5", "KES 300" -> number, or NaN.
export function ParseAmount(text) {
  const cleaned = String(text ?? '').replace(/kes/i, '').replace(/[,\s]/g, '');
  if (cleaned === '') return NaN;
  if (!/^-?\d*\.?\d+$|^-?\d+\.$/.test(cleaned)) return NaN;
  return Number(cleaned);
}

// Rewrites an amount box with separators once the officer leaves it.
export function FormatAmountInput(input) {
  const n = ParseAmount(input.value);
  if (Number.isFinite(n)) {
    const text = Amount(n);
    input.value = text.endsWith('.00') ? text.slice(0, -3) : text;
  }
}

export function Today() {
  const d = new Date();
  const mm = String(d.getMonth() + 1).padStart(2, '0');
  const dd = String(d.getDate()).padStart(2, '0');
  return `${d.getFullYear()}-${mm}-${dd}`;
}

// "2025-03-14" -> "14 Mar 2025"; anything else is shown as it came.
const kMonths = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
export function NiceDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text || ''));
  if (!m) return String(text || '');
  const month = kMonths[Number(m[2]) - 1];
  return month ? `${Number(m[3])} ${month} ${m[1]}` : String(text);
}

export function TermText(count, unit) {
  const n = Number(count) || 0;
  const word = String(unit).toUpperCase().includes('WEEK') ? 'week' : 'month';
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function ModeText(mode) {
  return String(mode).toUpperCase() === 'FLAT' ? 'Flat rate' : 'Reducing balance';
}

export function UnitPeriodText(unit) {
  return String(unit).toUpperCase().includes('WEEK') ? 'per week' : 'per month';
}

export function Plural(n, word) {
  return `${Count(n)} ${word}${Number(n) === 1 ? '' : 's'}`;
}

// Cents rounding of the loan book: half to even on the amount times 100.
export function RoundMoney(value) {
  const scaled = Number(value) * 100;
  const floor = Math.floor(scaled);
  const diff = scaled - floor;
  let cents;
  if (diff > 0.5) cents = floor + 1;
  else if (diff < 0.5) cents = floor;
  else cents = floor % 2 === 0 ? floor : floor + 1;
  return cents / 100;
}
