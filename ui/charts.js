// Inline SVG charts for the dashboard. They scale with their box (viewBox), so the same
// drawing serves a desktop and a 360 px phone; every label is a text node, never markup.
import { CompactKES, KES, Percent } from './format.js';

const kSvgNs = 'http://www.w3.org/2000/svg';

function S(tag, attrs, ...children) {
  const el = document.createElementNS(kSvgNs, tag);
  for (const [k, v] of Object.entries(attrs || {})) el.setAttribute(k, String(v));
  for (const c of children) el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return el;
}

// rows: [{ label, value, color }]; one labelled horizontal bar per row, widths relative to
// the largest value, the amount written after each bar.
export function BarChart(rows, title) {
  const width = 340;
  const rowH = 46;
  const height = rows.length * rowH + 6;
  const max = Math.max(...rows.map((r) => Number(r.value) || 0), 0);
  const svg = S('svg', { viewBox: `0 0 ${width} ${height}`, class: 'chart chart-bars', role: 'img', 'aria-label': title });
  svg.append(S('title', null, title));
  rows.forEach((row, i) => {
    const y = i * rowH + 4;
    const value = Number(row.value) || 0;
    const barMax = width - 92;
    const w = max > 0 ? Math.max(value > 0 ? 3 : 0, (value / max) * barMax) : 0;
    svg.append(
      S('text', { x: 0, y: y + 12, class: 'chart-label' }, row.label),
      S('rect', { x: 0, y: y + 18, width: barMax, height: 16, rx: 5, class: 'chart-track' }),
      S('rect', { x: 0, y: y + 18, width: w.toFixed(1), height: 16, rx: 5, style: `fill:${row.color}` }),
      S('text', { x: width, y: y + 31, 'text-anchor': 'end', class: 'chart-value' }, CompactKES(value)));
  });
  return svg;
}

// segments: [{ label, value, color }] as a ring with the total in the middle.
export function DonutChart(segments, title, centerLabel) {
  const size = 160;
  const r = 58;
  const c = 2 * Math.PI * r;
  const total = segments.reduce((s, x) => s + (Number(x.value) || 0), 0);
  const svg = S('svg', { viewBox: `0 0 ${size} ${size}`, class: 'chart chart-donut', role: 'img', 'aria-label': title });
  svg.append(S('title', null, title));
  svg.append(S('circle', { cx: 80, cy: 80, r, class: 'chart-track-ring', fill: 'none', 'stroke-width': 22 }));
  let offset = 0;
  for (const seg of segments) {
    const value = Number(seg.value) || 0;
    if (value <= 0 || total <= 0) continue;
    const len = (value / total) * c;
    svg.append(S('circle', {
      cx: 80, cy: 80, r, fill: 'none', style: `stroke:${seg.color}`, 'stroke-width': 22,
      'stroke-dasharray': `${len.toFixed(2)} ${(c - len).toFixed(2)}`,
      'stroke-dashoffset': (-offset).toFixed(2), transform: 'rotate(-90 80 80)',
    }));
    offset += len;
  }
  svg.append(
    S('text', { x: 80, y: 78, 'text-anchor': 'middle', class: 'chart-center' }, CompactKES(total)),
    S('text', { x: 80, y: 96, 'text-anchor': 'middle', class: 'chart-center-sub' }, centerLabel));
  return svg;
}

export function Legend(segments) {
  const total = segments.reduce((s, x) => s + (Number(x.value) || 0), 0);
  const ul = document.createElement('ul');
  ul.className = 'legend';
  for (const seg of segments) {
    const li = document.createElement('li');
    const dot = document.createElement('span');
    dot.className = 'legend-dot';
    dot.style.background = seg.color;
    const name = document.createElement('span');
    name.className = 'legend-name';
    name.textContent = seg.label;
    const value = document.createElement('span');
    value.className = 'legend-value';
    const share = total > 0 ? ` · ${Percent(((Number(seg.value) || 0) * 100) / total, 0)}` : '';
    value.textContent = `${KES(seg.value)}${share}`;
    li.append(dot, name, value);
    ul.append(li);
  }
  return ul;
}

// The health score as a ring, 0 to 100.
export function HealthRing(pct) {
  const value = Math.max(0, Math.min(100, Number(pct) || 0));
  const r = 44;
  const c = 2 * Math.PI * r;
  const svg = S('svg', { viewBox: '0 0 110 110', class: 'chart chart-health', role: 'img', 'aria-label': `Health score ${value} of 100` });
  svg.append(
    S('circle', { cx: 55, cy: 55, r, fill: 'none', class: 'chart-track-ring', 'stroke-width': 12 }),
    S('circle', {
      cx: 55, cy: 55, r, fill: 'none', class: 'health-arc', 'stroke-width': 12, 'stroke-linecap': 'round',
      'stroke-dasharray': `${((value / 100) * c).toFixed(2)} ${c.toFixed(2)}`, transform: 'rotate(-90 55 55)',
    }),
    S('text', { x: 55, y: 61, 'text-anchor': 'middle', class: 'health-value' }, `${Math.round(value)}`));
  return svg;
}
