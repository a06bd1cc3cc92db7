// Screenshots of every screen at desktop and phone width, on a small book with current,
// overdue and closed loans, for looking over the interface by eye:
//   node tests/ui/screenshots.mjs build/ui/src/host/zendra-loan-book /tmp/shots
// Not part of the test run.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { Api, LaunchBrowser, StartProgram } from './harness.mjs';

const [exe, outDir = '/tmp/zendra-shots'] = process.argv.slice(2);

function DaysAgo(n) {
  const d = new Date(Date.now() - n * 86400000);
  return d.toISOString().slice(0, 10);
}

async function Seed(base) {
  const call = async (route, body) => {
    const { status, data } = await Api(base, 'POST', route, body);
    if (status !== 200) throw new Error(`${route}: ${status} ${JSON.stringify(data)}`);
    return data;
  };
  const people = [
    ['Wanjiru Kamau', '23456789', '0712345678', 'Mama Mboga Stall', 50000, 'Household/Stock', 'Fridge and stock'],
    ['Otieno Ochieng', 'A1234567', '0722000111', 'Boda boda rider', 0, 'Logbook', 'KMDA 123X motorbike'],
    ['Achieng’ Njoroge & Sons <Ltd>', '30111222', '0733444555', 'Hardware shop', 200000, 'Title Deed', 'Plot 44, Kisumu'],
  ];
  const ids = [];
  for (const [fullName, nationalId, phone, businessEmployer, creditLimitKES, collateralType, collateralDesc] of people) {
    const r = await call('/api/borrower', { fullName, nationalId, phone, businessEmployer, creditLimitKES, collateralType, collateralDesc, collateralValueKES: 80000 });
    ids.push(r.borrowerId);
  }
  const l1 = await call('/api/loan', { borrowerId: ids[0], principalKES: 20000, interestRatePct: 10, interestMode: 'REDUCING', termCount: 6, termUnit: 'MONTHS', processingFeeKES: 600, disbursedDate: DaysAgo(75), guarantorName: 'Peter Mwangi', guarantorPhone: '0700111222' });
  const l2 = await call('/api/loan', { borrowerId: ids[1], principalKES: 8000, interestRatePct: 5, interestMode: 'FLAT', termCount: 4, termUnit: 'WEEKS', processingFeeKES: 160, disbursedDate: DaysAgo(3) });
  const l3 = await call('/api/loan', { borrowerId: ids[2], principalKES: 150000, interestRatePct: 4, interestMode: 'REDUCING', termCount: 12, termUnit: 'MONTHS', processingFeeKES: 4500, disbursedDate: DaysAgo(20) });
  const l4 = await call('/api/loan', { borrowerId: ids[1], principalKES: 1000, interestRatePct: 0, termCount: 1, termUnit: 'WEEKS', disbursedDate: DaysAgo(10) });
  await call('/api/repayment', { loanId: l1.loanId, amountPaidKES: 4592.15, paymentMode: 'M-Pesa', mpesaRef: 'QK71ABC9XY', paymentDate: DaysAgo(44) });
  await call('/api/penalty', { loanId: l1.loanId, penaltyPct: 5, reason: 'Late installment penalty' });
  await call('/api/repayment', { loanId: l4.loanId, amountPaidKES: 1000, paymentMode: 'Cash', paymentDate: DaysAgo(2) });
  await call('/api/repayment', { loanId: l3.loanId, amountPaidKES: 12000, paymentMode: 'Bank', mpesaRef: 'EQ-5521', paymentDate: DaysAgo(1) });
  return { ids, loans: [l1, l2, l3, l4] };
}

const kRoutes = [
  ['dashboard', '#/dashboard'],
  ['borrowers', '#/borrowers'],
  ['borrower-new', '#/borrowers/new'],
  ['borrower', '#/borrowers/{b0}'],
  ['loans', '#/loans'],
  ['loan-new', '#/loans/new?borrower={b0}', async (page) => {
    await page.fill('input[name=principalKES]', '25000');
    await page.waitForSelector('[data-testid=quote-installment]');
  }],
  ['loan', '#/loans/{l0}', async (page) => page.waitForSelector('.doc-frame .jr-paper')],
  ['repayments', '#/repayments?loan={l0}'],
  ['repayment-refused', '#/repayments?loan={l0}', async (page) => {
    await page.fill('#amt', '999999');
    await page.selectOption('select[name=paymentMode]', 'Cash');
    await page.click('[data-testid=repayment-form] button[type=submit]');
    await page.waitForSelector('[data-testid=repayment-error]:not([hidden])');
  }],
  ['repayment-posted', '#/repayments?loan={l0}', async (page) => {
    await page.fill('#amt', '1,000');
    await page.selectOption('select[name=paymentMode]', 'Cash');
    await page.click('[data-testid=repayment-form] button[type=submit]');
    await page.waitForSelector('[data-testid=receipt] .jr-paper');
  }],
  ['receipt', '#/repayments/receipt/1', async (page) => page.waitForSelector('.doc-frame .jr-paper')],
  ['receipt-thermal', '#/repayments/receipt/1', async (page) => {
    await page.waitForSelector('.doc-frame .jr-paper');
    await page.click('text=Thermal 80 mm');
  }],
  ['penalties', '#/penalties?loan={l0}'],
  ['reports', '#/reports', async (page) => page.waitForSelector('.doc-frame .jr-paper')],
  ['settings', '#/settings'],
  ['staff', '#/staff', async (page) => page.waitForSelector('#main .card, #main .empty')],
];

async function Main() {
  await mkdir(outDir, { recursive: true });
  const program = await StartProgram(exe);
  const browser = await LaunchBrowser();
  try {
    const seeded = await Seed(program.url);
    const fill = (s) => s.replace('{b0}', seeded.ids[0]).replace('{l0}', seeded.loans[0].loanId);
    for (const [label, width, height] of [['desktop', 1280, 860], ['phone', 360, 740]]) {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error(`page error on ${label}:`, e.message));
      for (const [name, hash, prepare] of kRoutes) {
        await page.goto(`${program.url}${fill(hash)}`);
        await page.waitForSelector('#main > *');
        await page.evaluate(() => document.fonts.ready);
        if (prepare) await prepare(page);
        await page.waitForTimeout(400);
        const file = path.join(outDir, `${label}-${name}.png`);
        await page.screenshot({ path: file, fullPage: true });
        console.log(file);
        if (label === 'phone') {
          // Phone pages are long: slices of two screens each are easier to look at.
          const total = await page.evaluate(() => document.documentElement.scrollHeight);
          for (let y = 0, i = 1; y < total; y += 1200, i += 1) {
            await page.screenshot({ path: path.join(outDir, `${label}-${name}-${i}.png`), fullPage: true,
              clip: { x: 0, y, width, height: Math.min(1200, total - y) } });
          }
        }
      }
      if (label === 'phone') {
        await page.goto(`${program.url}#/dashboard`);
        await page.click('#nav-toggle');
        await page.waitForTimeout(300);
        await page.screenshot({ path: path.join(outDir, 'phone-menu.png') });
      }
      await context.close();
    }

    // Staff access on: the sign-in dialog, then the staff screen as the signed-in owner.
    const { data: config } = await Api(program.url, 'GET', '/api/zendra/rbac/config');
    const users = config.users.map((u) => (u.id === 'usr-admin' ? { ...u, pin: '2468' } : u));
    users.push({ name: 'Amina Cashier', username: 'amina', roleId: 'cashier', active: true, pin: '1357' });
    await Api(program.url, 'POST', '/api/zendra/rbac/save', { enabled: true, requireLoginOnStart: true, autoLockMinutes: 10, roles: config.roles, users });
    for (const [label, width, height] of [['desktop', 1280, 860], ['phone', 360, 740]]) {
      const context = await browser.newContext({ viewport: { width, height } });
      const page = await context.newPage();
      await page.goto(program.url);
      await page.waitForSelector('#signin-dialog[open]');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(outDir, `${label}-signin.png`) });
      await page.selectOption('#signin-dialog select', 'usr-admin');
      await page.fill('#signin-dialog input[name=pin]', '2468');
      await page.click('#signin-dialog button[type=submit]');
      await page.waitForSelector('[data-testid=health-label]');
      await page.goto(`${program.url}#/staff`);
      await page.waitForSelector('[data-testid=audit-log]');
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(outDir, `${label}-staff-on.png`), fullPage: label === 'desktop' });
      await context.close();
    }
  } finally {
    await browser.close();
    await program.stop();
  }
}

Main().catch((e) => { console.error(e); process.exit(1); });
