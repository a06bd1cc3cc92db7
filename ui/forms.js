// Form controls shared by the screens: amount boxes that take "12,500" and show separators,
// date pickers, and reading a form's values back as the API wants them.
import { h } from './dom.js';
import { FormatAmountInput, ParseAmount, Amount, Today } from './format.js';

export function AmountInput(name, value, attrs = {}) {
  const input = h('input', {
    type: 'text', name, inputmode: 'decimal', autocomplete: 'off', class: 'amount-input', ...attrs,
  });
  if (value !== undefined && value !== null && value !== '') {
    const text = Amount(value);
    input.value = text.endsWith('.00') ? text.slice(0, -3) : text;
  }
  input.addEventListener('blur', () => FormatAmountInput(input));
  return input;
}

// A box for percentages and rates: plain decimal text, no separators.
export function NumberInput(name, value, attrs = {}) {
  return h('input', {
    type: 'text', name, inputmode: 'decimal', autocomplete: 'off', class: 'number-input',
    value: value === undefined || value === null ? '' : String(value), ...attrs,
  });
}

export function DateInput(name, value, attrs = {}) {
  return h('input', { type: 'date', name, value: value === undefined ? Today() : value, ...attrs });
}

export function TextInput(name, value, attrs = {}) {
  return h('input', { type: 'text', name, value: value ?? '', ...attrs });
}

// Amount boxes: the number typed, or `fallback` when empty; NaN for text that is no number,
// which the caller reports before anything is sent.
export function ReadAmount(input, fallback = 0) {
  if (String(input.value).trim() === '') return fallback;
  return ParseAmount(input.value);
}

export function ReadNumber(input, fallback = 0) {
  const text = String(input.value).trim().replace(/,/g, '');
  if (text === '') return fallback;
  return /^-?\d*\.?\d+$|^-?\d+\.$/.test(text) ? Number(text) : NaN;
}

export function ReadInt(input, fallback = 0) {
  const text = String(input.value).trim();
  if (text === '') return fallback;
  return /^-?\d+$/.test(text) ? Number(text) : NaN;
}

// The first box holding text that is not a number gets the focus and the message.
export function CheckNumbers(pairs) {
  for (const [label, value, input] of pairs) {
    if (Number.isNaN(value)) {
      if (input) input.focus();
      return `${label}: enter a number, like 12,500 or 12.5.`;
    }
  }
  return '';
}

// Runs a submit handler with the button disabled, so that a double tap never posts twice.
export async function Busy(button, fn) {
  if (button.disabled) return undefined;
  button.disabled = true;
  button.classList.add('busy');
  try {
    return await fn();
  } finally {
    button.disabled = false;
    button.classList.remove('busy');
  }
}
