// Settings: the lines printed on every document, the business-type presets, the defaults
// proposed for new loans, the brand colour and logo, and the signatory titles.
import { Post } from '../api.js';
import { h, Clear, Icon, Field, Select, ErrorBox, ShowError, Card, Confirm } from '../dom.js';
import { NumberInput, TextInput, ReadNumber, ReadInt, CheckNumbers, Busy } from '../forms.js';
import { Settings } from '../store.js';

const kPresets = [
  { type: 'microfinance_office', title: 'Microfinance office', icon: 'building', text: '12% a month, reducing balance, monthly, 3% fee.' },
  { type: 'credit_emi_shop', title: 'Hire-purchase & EMI shop', icon: 'receipt', text: '10% a week, flat rate, weekly, 2% fee.' },
  { type: 'logbook_asset', title: 'Logbook & asset finance', icon: 'key', text: '5% a month, reducing balance, monthly, 4% fee.' },
];

const kLogoMaxSide = 256;

// Shrinks a picture to at most 256 px a side so the data URI stays small in every document.
function ReadLogo(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('The picture could not be read.'));
    reader.onload = () => {
      const uri = String(reader.result);
      if (file.type === 'image/svg+xml') {
        if (uri.length > 200000) reject(new Error('This SVG logo is too large; use one under 150 KB.'));
        else resolve(uri);
        return;
      }
      const img = new Image();
      img.onerror = () => reject(new Error('This file is not a picture the browser can open.'));
      img.onload = () => {
        const scale = Math.min(1, kLogoMaxSide / Math.max(img.naturalWidth, img.naturalHeight));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
        canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
        canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
        resolve(canvas.toDataURL('image/png'));
      };
      img.src = uri;
    };
    reader.readAsDataURL(file);
  });
}

export function Mount(root, ctx) {
  const form = h('form', { class: 'form settings-form', novalidate: true, 'data-testid': 'settings-form' });
  const presetBox = h('div', { class: 'preset-grid' });
  const error = ErrorBox();
  const saved = h('span', { class: 'muted small', 'aria-live': 'polite' });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-lg' }, Icon('floppy-disk'), h('span', null, 'Save settings'));
  let f = {};
  let logo = '';

  function Fill() {
    const s = Settings();
    logo = s.logoDataURI || '';
    f = {
      institutionName: TextInput('institutionName', s.institutionName, { required: true }),
      tagline: TextInput('tagline', s.tagline),
      addressLine: TextInput('addressLine', s.addressLine),
      phoneEmail: TextInput('phoneEmail', s.phoneEmail),
      licenseInfo: TextInput('licenseInfo', s.licenseInfo),
      paybillTillInfo: TextInput('paybillTillInfo', s.paybillTillInfo),
      receiptFooter: TextInput('receiptFooter', s.receiptFooter),
      defaultInterestRate: NumberInput('defaultInterestRate', s.defaultInterestRate),
      defaultInterestMode: Select('defaultInterestMode', [['REDUCING', 'Reducing balance'], ['FLAT', 'Flat rate']], String(s.defaultInterestMode || '').toUpperCase()),
      defaultTermUnit: Select('defaultTermUnit', [['MONTHS', 'Months'], ['WEEKS', 'Weeks']], String(s.defaultTermUnit || '').toUpperCase()),
      defaultProcessingFeePct: NumberInput('defaultProcessingFeePct', s.defaultProcessingFeePct),
      latePenaltyPct: NumberInput('latePenaltyPct', s.latePenaltyPct),
      gracePeriodDays: h('input', { type: 'number', name: 'gracePeriodDays', min: 0, step: 1, inputmode: 'numeric', value: s.gracePeriodDays ?? 0 }),
      brandColor: TextInput('brandColor', s.brandColor, { spellcheck: 'false', class: 'mono', id: 'brand-color' }),
      sign1Title: TextInput('sign1Title', s.sign1Title),
      sign2Title: TextInput('sign2Title', s.sign2Title),
      sign3Title: TextInput('sign3Title', s.sign3Title),
    };
    const picker = h('input', { type: 'color', 'aria-label': 'Pick brand colour', value: /^#[0-9a-f]{6}$/i.test(s.brandColor || '') ? s.brandColor : '#4f46e5' });
    picker.addEventListener('input', () => { f.brandColor.value = picker.value; Swatch(); });
    const swatch = h('span', { class: 'swatch' });
    function Swatch() {
      const c = f.brandColor.value.trim();
      swatch.style.background = c && CSS.supports('color', c) ? c : 'transparent';
      if (/^#[0-9a-f]{6}$/i.test(c)) picker.value = c;
    }
    f.brandColor.addEventListener('input', Swatch);
    Swatch();

    const logoPreview = h('div', { class: 'logo-preview' });
    const logoNote = h('small', { class: 'hint' });
    const logoError = ErrorBox();
    const file = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp,image/svg+xml', class: 'file-input', id: 'logo-file' });
    const remove = h('button', { type: 'button', class: 'btn btn-ghost btn-sm' }, Icon('xmark'), h('span', null, 'Remove logo'));
    function DrawLogo() {
      Clear(logoPreview);
      if (logo) logoPreview.append(h('img', { src: logo, alt: 'Institution logo' }));
      else logoPreview.append(Icon('image', 'logo-empty'));
      logoNote.textContent = logo ? 'Shown at the head of every document.' : 'No logo yet: documents show the built-in crest.';
      remove.hidden = !logo;
    }
    file.addEventListener('change', async () => {
      ShowError(logoError, '');
      const chosen = file.files && file.files[0];
      if (!chosen) return;
      try {
        logo = await ReadLogo(chosen);
        DrawLogo();
      } catch (e) {
        ShowError(logoError, e.message);
      }
      file.value = '';
    });
    remove.addEventListener('click', () => { logo = ''; DrawLogo(); });
    DrawLogo();

    Clear(form).append(
      Card('Institution', 'building', h('p', { class: 'muted small' }, 'Printed at the head and foot of agreements, receipts and statements.'),
        h('div', { class: 'form-grid' },
          Field('Institution name', f.institutionName), Field('Tagline', f.tagline),
          Field('Address', f.addressLine), Field('Phone and e-mail', f.phoneEmail),
          Field('Licence / registration', f.licenseInfo), Field('Paybill or till', f.paybillTillInfo, 'How borrowers pay, printed on agreements.'),
          Field('Receipt footer', f.receiptFooter, null, 'span-2'))),
      Card('Loan defaults', 'sliders', h('p', { class: 'muted small' }, 'Proposed on every new loan; the officer can change them per loan.'),
        h('div', { class: 'form-grid form-grid-3' },
          Field('Interest rate (% per period)', f.defaultInterestRate), Field('Interest mode', f.defaultInterestMode),
          Field('Term unit', f.defaultTermUnit), Field('Processing fee (% of principal)', f.defaultProcessingFeePct),
          Field('Late penalty (% of instalment)', f.latePenaltyPct), Field('Grace period (days)', f.gracePeriodDays))),
      Card('Brand', 'palette',
        h('div', { class: 'form-grid' },
          h('div', { class: 'field' }, h('label', { for: 'brand-color' }, 'Brand colour'),
            h('div', { class: 'color-row' }, picker, f.brandColor, swatch)),
          h('div', { class: 'field' }, h('label', { for: 'logo-file' }, 'Logo'),
            h('div', { class: 'logo-row' }, logoPreview,
              h('div', { class: 'logo-buttons' }, h('label', { class: 'btn btn-sm', for: 'logo-file' }, Icon('upload'), h('span', null, 'Upload')), file, remove)),
            logoNote, logoError))),
      Card('Signatories', 'pen', h('p', { class: 'muted small' }, 'Titles under the signature lines of the documents.'),
        h('div', { class: 'form-grid form-grid-3' },
          Field('First signatory', f.sign1Title), Field('Second signatory', f.sign2Title), Field('Third signatory', f.sign3Title))),
      h('div', { class: 'sticky-actions' }, error, h('div', { class: 'form-actions' }, submit, saved)));
  }

  function DrawPresets() {
    const current = Settings().presetType;
    Clear(presetBox).append(...kPresets.map((p) => h('div', { class: `preset${p.type === current ? ' current' : ''}` },
      h('div', { class: 'preset-head' }, Icon(p.icon), h('strong', null, p.title)),
      h('p', { class: 'muted small' }, p.text),
      p.type === current ? h('span', { class: 'badge badge-good' }, 'In use')
        : h('button', {
          type: 'button', class: 'btn btn-sm', 'data-preset': p.type,
          onclick: async (ev) => {
            const ok = await Confirm({
              title: `Use the ${p.title.toLowerCase()} preset?`,
              body: h('p', null, 'This replaces the tagline, loan defaults, penalty terms, brand colour and signatory titles. Your name, address, contacts, licence, paybill, footer and logo stay.'),
              okLabel: 'Apply preset',
            });
            if (!ok) return;
            await Busy(ev.currentTarget, async () => {
              try {
                await Post('/api/preset', { presetType: p.type });
                ctx.toast(`${p.title} preset applied.`, 'success');
                await ctx.refresh();
                Fill();
                DrawPresets();
              } catch (e) {
                ctx.toast(e.message, 'error');
              }
            });
          },
        }, 'Apply'))));
  }

  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    Busy(submit, async () => {
      ShowError(error, '');
      saved.textContent = '';
      const nums = {
        defaultInterestRate: ReadNumber(f.defaultInterestRate, 0),
        defaultProcessingFeePct: ReadNumber(f.defaultProcessingFeePct, 0),
        latePenaltyPct: ReadNumber(f.latePenaltyPct, 0),
        gracePeriodDays: ReadInt(f.gracePeriodDays, 0),
      };
      const bad = CheckNumbers([['Interest rate', nums.defaultInterestRate, f.defaultInterestRate],
        ['Processing fee', nums.defaultProcessingFeePct, f.defaultProcessingFeePct],
        ['Late penalty', nums.latePenaltyPct, f.latePenaltyPct], ['Grace period', nums.gracePeriodDays, f.gracePeriodDays]]);
      if (bad) { ShowError(error, bad); return; }
      const body = { ...nums, logoDataURI: logo };
      for (const key of ['institutionName', 'tagline', 'addressLine', 'phoneEmail', 'licenseInfo', 'paybillTillInfo', 'receiptFooter',
        'defaultInterestMode', 'defaultTermUnit', 'brandColor', 'sign1Title', 'sign2Title', 'sign3Title']) body[key] = f[key].value;
      try {
        await Post('/api/settings', body);
        ctx.toast('Settings saved.', 'success');
        saved.textContent = 'Saved.';
        await ctx.refresh();
        Fill();
        DrawPresets();
      } catch (e) {
        ShowError(error, e.message);
      }
    });
  });

  Fill();
  DrawPresets();
  root.append(
    h('div', { class: 'page-head' }, h('div', null, h('h1', null, 'Settings'),
      h('p', { class: 'muted' }, 'Your institution as it appears on every document, and the terms new loans start from.'))),
    Card('Business type', 'sliders', h('p', { class: 'muted small' }, 'A preset fills the loan defaults, penalty terms, colour and signatory titles for your kind of lending.'), presetBox),
    form);
  return {};
}

