// Browser tests: headless Chromium drives the interface of the real program, started in a
// fresh temporary folder, the way a loan officer would use it.
//   node tests/ui/browser_test.mjs <path of the built zendra-loan-book>
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Api, LaunchBrowser, StartProgram } from './harness.mjs';

const kProgram = process.argv[2] || process.env.ZENDRA_PROGRAM;
const kWait = 30000;  // how long a step may take before the test gives up; nothing is timed

// fakeClock: the page's timers run on a clock the test moves forward by hand.
async function OpenPage(browser, base, { viewport = { width: 1280, height: 900 }, fakeClock = false } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  if (fakeClock) await page.clock.install();
  page.setDefaultTimeout(kWait);
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  // A refused request is logged by the browser as a failed resource; the page shows those itself.
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.problems = problems;
  // Printing opens no dialog in a test: the page's print hook is recorded instead.
  await page.addInitScript(() => {
    window.__prints = 0;
    window.print = () => { window.__prints += 1; };
  });
  await page.goto(base);
  return page;
}

async function Text(page, selector) {
  return (await page.locator(selector).first().textContent()).trim();
}

describe('the day at the counter', () => {
  let program;
  let browser;
  let page;
  let loanId;
  let receiptNo;
  const borrowerName = 'Wanjiru <b>Kamau</b> & Daughters';

  before(async () => {
    program = await StartProgram(kProgram);
    browser = await LaunchBrowser();
    page = await OpenPage(browser, program.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
  });

  test('register, preview and disburse, repay, print, and the dashboard moves', async () => {
    // An empty book.
    await page.waitForSelector('[data-testid=health-label]');
    assert.equal(await Text(page, '[data-testid=health-label]'), 'Register Borrowers');
    assert.equal(await Text(page, '[data-kpi=outstanding] .kpi-value'), 'KES 0.00');

    // Register a borrower whose name carries markup: it must show as typed, never as markup.
    await page.click('nav >> text=Borrowers');
    await page.click('text=Register borrower');
    await page.fill('input[name=fullName]', borrowerName);
    await page.fill('input[name=nationalId]', '23456789');
    await page.fill('input[name=phone]', '0712 345 678');
    await page.fill('input[name=creditLimitKES]', '50000');
    await page.click('[data-testid=borrower-form] button[type=submit]');
    await page.waitForSelector(`h1:text-is("${borrowerName}")`);
    assert.equal(await page.locator('#main h1 b').count(), 0, 'the name was inserted as markup');
    assert.match(await Text(page, '#main .facts'), /\+254712345678/);

    // The disbursement form starts from the settings' defaults and previews the schedule.
    await page.click('text=Disburse loan');
    await page.waitForSelector('[data-testid=loan-form]');
    const { data: state0 } = await Api(program.url, 'GET', '/api/state');
    assert.equal(await page.inputValue('input[name=interestRatePct]'), String(state0.settings.defaultInterestRate));
    assert.equal(await page.inputValue('select[name=interestMode]'), state0.settings.defaultInterestMode);
    assert.equal(await page.inputValue('select[name=termUnit]'), state0.settings.defaultTermUnit);
    await page.fill('input[name=principalKES]', '10000');
    assert.equal(await page.inputValue('input[name=processingFeeKES]'), '300', 'default fee is 3% of the principal');
    await page.fill('input[name=processingFeeKES]', '0');
    await page.fill('input[name=interestRatePct]', '10');
    await page.selectOption('select[name=interestMode]', 'REDUCING');
    await page.fill('input[name=termCount]', '4');
    await page.selectOption('select[name=termUnit]', 'MONTHS');
    // 10,000 at 10% a month over 4 months, reducing: instalment 3,154.71, payable 12,618.83.
    await page.waitForFunction(() => document.querySelector('[data-testid=quote-installment]')?.textContent === 'KES 3,154.71'
      && document.querySelectorAll('[data-testid=schedule] tbody tr').length === 4);
    assert.match(await Text(page, '[data-testid=quote-summary]'), /Total payable\s*KES 12,618\.83/);
    assert.match(await Text(page, '[data-testid=schedule] tfoot'), /10,000\.00.*2,618\.83.*12,618\.83/);
    const { data: previewed } = await Api(program.url, 'GET', '/api/state');
    assert.equal(previewed.loans.length, 0, 'the preview booked a loan');

    await page.click('[data-testid=loan-form] button[type=submit]');
    await page.click('#confirm-dialog button[value=ok]');
    await page.waitForSelector('[data-testid=loan-booked]');
    await page.waitForSelector('.doc-frame .jr-paper');
    const { data: state1 } = await Api(program.url, 'GET', '/api/state');
    assert.equal(state1.loans.length, 1);
    loanId = state1.loans[0].id;
    assert.equal(state1.loans[0].balanceDueKES, 12618.83);
    assert.match(await Text(page, '[data-testid=loan-booked]'), new RegExp(`Loan ${state1.loans[0].loanNo} disbursed`));

    // Post a repayment from the booked loan; the receipt shows at once.
    await page.click('text=Post repayment');
    await page.waitForSelector('[data-testid=selected-loan]');
    assert.match(await Text(page, '[data-testid=balance-due]'), /KES 12,618\.83/);
    await page.fill('#amt', '5,000');
    await page.selectOption('select[name=paymentMode]', 'M-Pesa');
    await page.fill('input[name=mpesaRef]', 'qk12a7xy');
    await page.click('[data-testid=repayment-form] button[type=submit]');
    await page.waitForSelector('[data-testid=receipt]');
    receiptNo = (await Text(page, '[data-testid=receipt-no]')).replace('Receipt ', '');
    assert.match(receiptNo, /^RPY-\d{4}-0001$/);
    // Interest first, then principal: 2,618.83 and 2,381.17, leaving 7,618.83.
    const alloc = await Text(page, '[data-testid=receipt] .alloc');
    assert.match(alloc, /Interest\s*KES 2,618\.83/);
    assert.match(alloc, /Principal\s*KES 2,381\.17/);
    assert.match(alloc, /Balance after\s*KES 7,618\.83/);
    assert.equal(await page.locator('[data-testid=receipt] .doc-frame .jr-paper').count(), 1);
    await page.click('text=Thermal 80 mm');
    const thermal = await page.locator('[data-testid=thermal]').textContent();
    const lines = thermal.split('\n');
    assert.ok(lines.every((l) => l.length <= 42), 'a thermal line is wider than 42 columns');
    assert.ok(lines.some((l) => /^TOTAL PAID TODAY: +KES 5,000\.00$/.test(l) && l.length === 42));
    assert.equal(await page.inputValue('#amt'), '', 'the amount stays in the form after posting');

    // Printing shows the document alone: the interface is hidden on paper.
    await page.click('[data-testid=print-a4]');
    assert.equal(await page.evaluate(() => window.__prints), 1);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('#app').isVisible(), false);
    assert.equal(await page.locator('#print-root .jr-paper').isVisible(), true);
    await page.emulateMedia({ media: 'screen' });
    await page.click('[data-testid=print-thermal]');
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('#print-root .jr-paper').count(), 0);
    assert.match(await Text(page, '#print-root pre.thermal-print'), /OFFICIAL REPAYMENT RECEIPT/);
    await page.emulateMedia({ media: 'screen' });
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));

    // The dashboard shows the new position.
    await page.click('nav >> text=Dashboard');
    await page.waitForSelector('[data-testid=health-label]');
    assert.equal(await Text(page, '[data-kpi=outstanding] .kpi-value'), 'KES 7,618.83');
    assert.equal(await Text(page, '[data-kpi=collected] .kpi-value'), 'KES 5,000.00');
    assert.equal(await Text(page, '[data-testid=health-label]'), 'Portfolio Performing');
    assert.equal(await page.locator('.milestone.unlocked').count(), 4);
    assert.match(await Text(page, '.activity'), new RegExp(receiptNo));
    assert.deepEqual(page.problems, []);
  });

  test('refusals are shown beside the form in the loan book\'s words', async () => {
    assert.ok(loanId, 'needs the loan of the first test');
    await page.goto(`${program.url}#/repayments?loan=${loanId}`);
    await page.waitForSelector('[data-testid=selected-loan]');
    const error = page.locator('[data-testid=repayment-error] > span');

    await page.fill('#amt', '999999');
    await page.selectOption('select[name=paymentMode]', 'Cash');
    await page.click('[data-testid=repayment-form] button[type=submit]');
    await error.waitFor({ state: 'visible' });
    assert.equal((await error.textContent()).trim(),
      'OVERPAYMENT SHIELD: Amount KES 999,999.00 exceeds remaining loan balance KES 7,618.83.');

    await page.fill('#amt', '100');
    await page.selectOption('select[name=paymentMode]', 'M-Pesa');
    await page.fill('input[name=mpesaRef]', 'QK12A7XY');
    await page.click('[data-testid=repayment-form] button[type=submit]');
    await page.waitForFunction(() => document.querySelector('[data-testid=repayment-error]').textContent.includes('DUPLICATE'));
    assert.equal((await error.textContent()).trim(),
      `DUPLICATE M-PESA REF SHIELD: Reference QK12A7XY was already used on receipt ${receiptNo}.`);
    const { data } = await Api(program.url, 'GET', '/api/state');
    assert.equal(data.repayments.length, 1, 'a refused payment was recorded');

    // The schedule preview says why it cannot quote, and nothing is booked.
    await page.goto(`${program.url}#/loans/new`);
    await page.selectOption('select[name=borrowerId]', { index: 1 });
    await page.fill('input[name=principalKES]', '5000');
    await page.fill('input[name=termCount]', '121');
    await page.waitForSelector('[data-testid=quote-error]');
    assert.equal(await Text(page, '[data-testid=quote-error] > span'), 'Loan term must be between 1 and 120 installments.');
    assert.deepEqual(page.problems, []);
  });

  test('a lost connection shows a banner, the failed request says so, and the page recovers', async () => {
    await page.goto(`${program.url}#/dashboard`);
    await page.waitForSelector('[data-testid=health-label]');
    await page.context().setOffline(true);
    await page.click('nav >> text=Reports');
    await page.locator('#conn-banner').waitFor({ state: 'visible' });
    assert.match(await Text(page, '#conn-banner'), /Connection to the loan book lost/);
    assert.match(await Text(page, '.report-doc .form-error > span'), /No connection to the loan book PC/);
    await page.context().setOffline(false);
    await page.locator('#conn-banner').waitFor({ state: 'hidden' });
    await page.waitForSelector('.report-doc .doc-frame .jr-paper');
  });

  test('back office: a penalty as a percentage, the statements exported, settings with a logo', async () => {
    assert.ok(loanId, 'needs the loan of the first test');
    // 5% of the 3,154.71 instalment is 157.7355, rounded to 157.74.
    await page.goto(`${program.url}#/penalties?loan=${loanId}`);
    await page.waitForSelector('[data-testid=selected-loan]');
    await page.fill('input[name=penaltyPct]', '5');
    assert.equal(await Text(page, '[data-testid=penalty-worked]'), '5% of KES 3,154.71 = KES 157.74');
    await page.click('[data-testid=penalty-form] button[type=submit]');
    await page.waitForSelector('[data-testid=penalty-done]');
    assert.match(await Text(page, '[data-testid=penalty-done]'), /KES 157\.74 charged.*New balance due KES 7,776\.57\./s);

    await page.click('nav >> text=Reports');
    await page.click('text=Overdue watchlist');
    await page.waitForSelector('.report-doc .jr-paper:has-text("OVERDUE WATCHLIST")');
    await page.click('text=Export all');
    await page.waitForSelector('[data-testid=export-dir]');
    assert.equal(await Text(page, '[data-testid=export-dir]'), `${program.dir}/exports/`);

    await page.click('nav >> text=Settings');
    await page.fill('input[name=institutionName]', 'Biashara Credit <Kisumu>');
    await page.fill('input[name=brandColor]', '#0f766e');
    // A 1x1 PNG: the page turns it into a data URI before saving.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
    await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: png });
    await page.waitForSelector('.logo-preview img');
    await page.click('[data-testid=settings-form] button[type=submit]');
    await page.waitForFunction(() => document.getElementById('brand-name').textContent === 'Biashara Credit <Kisumu>');
    const { data } = await Api(program.url, 'GET', '/api/state');
    assert.equal(data.settings.institutionName, 'Biashara Credit <Kisumu>');
    assert.equal(data.settings.brandColor, '#0f766e');
    assert.match(data.settings.logoDataURI, /^data:image\/png;base64,/);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--brand').trim()), '#0f766e');
    assert.deepEqual(page.problems, []);
  });
});

describe('a book larger than the snapshot', () => {
  let program;
  let browser;

  before(async () => {
    program = await StartProgram(kProgram);
    browser = await LaunchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
  });

  test('the oldest of 205 open loans is found, viewed and paid', async () => {
    const { data: b } = await Api(program.url, 'POST', '/api/borrower',
      { fullName: 'Kiprono Chebet', nationalId: '30111222', phone: '0722 111 222' });
    let first;
    for (let i = 0; i < 205; i += 1) {
      const { status, data } = await Api(program.url, 'POST', '/api/loan',
        { borrowerId: b.borrowerId, principalKES: 1000 + i, termCount: 3 });
      assert.equal(status, 200, JSON.stringify(data));
      if (i === 0) first = data;
    }
    const { data: state } = await Api(program.url, 'GET', '/api/state');
    assert.ok(!state.loans.some((l) => l.id === first.loanId), 'the snapshot lists the oldest loan');

    const page = await OpenPage(browser, `${program.url}#/repayments`);
    await page.waitForSelector('[data-testid=repayment-picker]');
    await page.fill('.picker-wrap input[type=search]', first.loanNo);
    await page.click(`[data-testid=repayment-picker] button[data-loan-no="${first.loanNo}"]`);
    assert.match(await Text(page, '[data-testid=selected-loan]'), new RegExp(first.loanNo));
    await page.fill('#amt', '100');
    await page.selectOption('select[name=paymentMode]', 'Cash');
    await page.click('[data-testid=repayment-form] button[type=submit]');
    await page.waitForSelector('[data-testid=thermal]', { state: 'attached' });
    assert.match(await Text(page, '[data-testid=thermal]'), new RegExp(first.loanNo));
    const { data: after } = await Api(program.url, 'GET', `/api/loans?id=${first.loanId}`);
    assert.equal(after.loans[0].totalPaidKES, 100);

    await page.goto(`${program.url}#/loans/${first.loanId}`);
    await page.waitForSelector(`#main h1:has-text("${first.loanNo}")`);
    await page.waitForSelector('[data-testid=print-agreement]:not([disabled])');
    assert.deepEqual(page.problems, []);
  });
});

describe('staff access', () => {
  let program;
  let browser;

  before(async () => {
    program = await StartProgram(kProgram);
    browser = await LaunchBrowser();
    // Switch it on as an owner would: a PIN for the administrator and a cashier account.
    const { data: config } = await Api(program.url, 'GET', '/api/zendra/rbac/config');
    const users = config.users.map((u) => (u.id === 'usr-admin' ? { ...u, pin: '2468' } : u));
    users.push({ name: 'Amina Cashier', username: 'amina', roleId: 'cashier', active: true, pin: '1357' });
    const saved = await Api(program.url, 'POST', '/api/zendra/rbac/save',
      { enabled: true, requireLoginOnStart: true, autoLockMinutes: 1, roles: config.roles, users });
    assert.equal(saved.status, 200, JSON.stringify(saved.data));
  });

  after(async () => {
    if (browser) await browser.close();
    if (program) await program.stop();
  });

  test('sign-in with user and PIN, screens by role, and locking', async () => {
    const page = await OpenPage(browser, program.url, { fakeClock: true });
    const dialog = page.locator('#signin-dialog');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await page.locator('#app').isVisible(), false, 'the book shows behind the sign-in');

    const amina = await page.locator('#signin-dialog option', { hasText: 'Amina Cashier' }).getAttribute('value');
    await page.selectOption('#signin-dialog select', amina);
    await page.fill('#signin-dialog input[name=pin]', '0000');
    await page.click('#signin-dialog button[type=submit]');
    await page.waitForSelector('#signin-dialog .form-error:not([hidden])');
    assert.equal(await Text(page, '#signin-dialog .form-error > span'), 'Incorrect PIN. Please try again.');

    await page.fill('#signin-dialog input[name=pin]', '1357');
    await page.click('#signin-dialog button[type=submit]');
    await dialog.waitFor({ state: 'hidden' });
    await page.waitForSelector('[data-testid=health-label]');
    assert.equal(await Text(page, '.session-name'), 'Amina Cashier');
    const menu = await page.locator('#sidenav a > span').allTextContents();
    assert.deepEqual(menu.map((t) => t.trim()), ['Dashboard', 'Borrowers', 'Loans', 'Repayments', 'Penalties']);

    // A cashier may register a borrower: the session travels with the request.
    await page.goto(`${program.url}#/borrowers/new`);
    await page.fill('input[name=fullName]', 'Otieno Ochieng');
    await page.fill('input[name=nationalId]', 'A1234567');
    await page.fill('input[name=phone]', '0722000111');
    await page.click('[data-testid=borrower-form] button[type=submit]');
    await page.waitForSelector('h1:text-is("Otieno Ochieng")');

    // A screen outside the role is not opened by typing its address.
    await page.goto(`${program.url}#/settings`);
    await page.waitForSelector('[data-testid=health-label]');
    assert.equal(await page.locator('[data-testid=settings-form]').count(), 0);

    // Locking ends the session on the server and asks for a PIN again.
    const token = await page.evaluate(() => sessionStorage.getItem('zendra.staffToken'));
    assert.equal((await Api(program.url, 'GET', '/api/state', null, token)).status, 200);
    await page.click('button[aria-label="Lock workstation"]');
    await dialog.waitFor({ state: 'visible' });
    await page.waitForFunction(() => !sessionStorage.getItem('zendra.staffToken'));
    const { status } = await Api(program.url, 'GET', '/api/state', null, token);
    assert.equal(status, 401, 'the locked session still reads the book');

    await page.selectOption('#signin-dialog select', 'usr-admin');
    await page.fill('#signin-dialog input[name=pin]', '2468');
    await page.click('#signin-dialog button[type=submit]');
    await dialog.waitFor({ state: 'hidden' });
    await page.waitForSelector('#sidenav a > span:text-is("Settings")');
    await page.click('#sidenav a > span:text-is("Staff access")');
    await page.waitForSelector('[data-testid=audit-log]');
    const audit = await Text(page, '[data-testid=audit-log]');
    for (const event of ['Failed PIN sign-in attempt blocked', 'Signed in (cashier)', 'Signed out / locked workstation', 'Signed in (admin)']) {
      assert.ok(audit.includes(event), `audit log lacks "${event}"`);
    }

    // A minute without a key or a tap locks the workstation by itself.
    await page.clock.fastForward('01:31');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await Text(page, '#signin-dialog .signin-reason'), 'Locked after 1 idle minute. Sign in to continue.');
    assert.deepEqual(page.problems, []);
  });
});
