// Printing: the document goes into #print-root and the print style sheet hides everything
// else, so an agreement, a receipt or a statement prints on A4 without the menus around it,
// and the thermal receipt prints as a 42-column block on an 80 mm page.

const root = () => document.getElementById('print-root');

function Reset() {
  const el = root();
  el.replaceChildren();
  el.className = 'print-root';
  document.body.classList.remove('printing', 'printing-thermal');
}

function Begin(thermal) {
  Reset();
  document.body.classList.add('printing');
  if (thermal) document.body.classList.add('printing-thermal');
  return root();
}

// `html`: a document fragment from the server (agreement, receipt, statement).
export function PrintDocument(html) {
  const el = Begin(false);
  el.innerHTML = html;
  window.print();
}

// `text`: the thermal receipt, 42 columns, CR LF line ends as the server sends it.
export function PrintThermal(text) {
  const el = Begin(true);
  const pre = document.createElement('pre');
  pre.className = 'thermal thermal-print';
  pre.textContent = ThermalForScreen(text);
  el.append(pre);
  window.print();
}

// CR before LF would render as a trailing blank in a pre block and push lines past 42 columns.
export function ThermalForScreen(text) {
  return String(text || '').replace(/\r\n?/g, '\n');
}

// Ctrl+P while a document is on screen prints that document alone, as the buttons do.
export function InstallPrintHooks() {
  window.addEventListener('afterprint', Reset);
  window.addEventListener('beforeprint', () => {
    if (document.body.classList.contains('printing')) return;
    const doc = document.querySelector('#main .doc-frame');
    if (!doc) return;
    const el = Begin(false);
    el.innerHTML = doc.innerHTML;
  });
}
