// The PICT page in a real browser: Debian's Chromium, driven by
// playwright-core, against the page served by scripts/web.sh. Pictures
// come from the sample corpus (those tests skip without it) or are made
// here; `pict` from the normal build is the reference for every pixel,
// byte and message. A browser that cannot start fails these tests.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { unzipSync } from 'fflate';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const pictProgram = process.env.PICT_PROGRAM || path.join(root, 'build/test/pict');
const corpus = process.env.PICT_CORPUS_DIR || path.resolve(root, '../shared/corpus/pict');
const storedScreenshot = path.join(here, 'screenshot.png');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pict-page-'));

let server, browser, origin;

// `pict ARGS` in `cwd`: status, standard output and error as text.
function pict(args, cwd = work) {
  const r = spawnSync(pictProgram, args, { cwd, encoding: 'utf8' });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout.trim(), stderr: r.stderr.trim() };
}

// The pixels of any image pict reads, as a PAM file's bytes.
function pixels(file) {
  const out = path.join(work, `pixels-${path.basename(file)}-${process.hrtime.bigint()}.pam`);
  const r = pict(['convert', file, out]);
  assert.equal(r.status, 0, r.stderr);
  return fs.readFileSync(out);
}

// scripts/web.sh serving web/ on a port of its own: its address and process.
function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn('bash', [path.join(root, 'scripts/web.sh'), '--no-build'], {
      env: { ...process.env, PICT_WEB_PORT: '0' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let text = '';
    const timer = setTimeout(() => reject(new Error(`the server printed no address: ${text}`)), 20000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (found) {
        clearTimeout(timer);
        resolve({ origin: `http://127.0.0.1:${found[1]}`, child });
      }
    });
    child.on('exit', (code) => reject(new Error(`the server stopped (${code}): ${text}`)));
  });
}

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim();
  }
  throw new Error('no chromium on PATH: the browser tests cannot run (scripts/test.sh installs it)');
}

before(async () => {
  assert.ok(fs.existsSync(pictProgram), `no pict program at ${pictProgram}`);
  ({ origin, child: server } = await startServer());
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Root cannot use Chromium's sandbox.
    chromiumSandbox: process.getuid?.() !== 0,
    // Playwright gives each launch a fresh profile; these keep Chromium off
    // the network it would otherwise try to reach.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill();
  fs.rmSync(work, { recursive: true, force: true });
});

// A fresh context and page, loaded and ready; every request it makes is kept.
async function openPage(options = {}, at = origin) {
  const context = await browser.newContext({
    acceptDownloads: true, viewport: { width: 900, height: 700 }, deviceScaleFactor: 1,
    serviceWorkers: 'block', ...options,
  });
  const page = await context.newPage();
  page.requests = [];
  page.on('request', (request) => page.requests.push(request.url()));
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  await page.goto(at + '/');
  await page.waitForSelector('body[data-ready="yes"]', { timeout: 30000 });
  return page;
}

// Gives files to the chooser and waits until every card is finished.
async function addFiles(page, files) {
  const before = await page.locator('.card').count();
  await page.setInputFiles('#files', files);
  await page.waitForFunction(
    (n) => document.querySelectorAll('.card').length >= n &&
           document.querySelectorAll('.card[data-state="working"]').length === 0,
    before + files.length, { timeout: 120000 });
  return page.locator('.card').nth(before);
}

async function save(page, clickable, name) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), clickable.click()]);
  const file = path.join(work, name ?? download.suggestedFilename());
  await download.saveAs(file);
  return { file, suggested: download.suggestedFilename() };
}

// A small picture of a few colours that pict makes, for the tests that
// need no sample.
function madePicture() {
  const dir = fs.mkdtempSync(path.join(work, 'made-'));
  const width = 64, height = 40;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0, o = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x, o += 3) rgb.set([x < 32 ? 200 : 30, y < 20 ? 60 : 220, (x >> 4) * 80], o);
  }
  fs.writeFileSync(path.join(dir, 'drawing.ppm'), Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), rgb]));
  assert.equal(pict(['convert', '--depth', '8', 'drawing.ppm', 'drawing.pict'], dir).status, 0);
  return path.join(dir, 'drawing.pict');
}

// A copy of a corpus picture in a folder of its own, so that pict names it
// as the page does (by its bare name).
function corpusCopy(relative) {
  const dir = fs.mkdtempSync(path.join(work, 'in-'));
  const file = path.join(dir, path.basename(relative));
  fs.copyFileSync(path.join(corpus, relative), file);
  return file;
}

// A page that never gets ready fails its test instead of hanging it.
const bounded = { timeout: 180000 };
// Tests of sample pictures skip, saying so, where the corpus is absent.
const withCorpus = fs.existsSync(corpus) ? bounded : { ...bounded, skip: `no sample corpus at ${corpus}` };

describe('the PICT page', () => {
  test('loads from the local server, asks nothing of any other, and takes the keyboard', bounded, async () => {
    const page = await openPage();
    assert.equal(await page.title(), 'PICT pictures, on this machine');
    assert.match(await page.locator('#status').innerText(), /stay on this computer/);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'files', 'the file chooser comes first');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'depth');
    await addFiles(page, [madePicture()]);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Save as PNG');
    const foreign = page.requests.filter((url) => !url.startsWith(origin + '/'));
    assert.deepEqual(foreign, [], 'requests to anywhere but the page\'s own server');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('takes dropped files, and once loaded opens and converts with its server gone', bounded, async () => {
    const own = await startServer();
    const page = await openPage({ serviceWorkers: 'allow' }, own.origin);
    await page.evaluate(() => Promise.race([navigator.serviceWorker.ready,
      new Promise((_, reject) => setTimeout(() => reject(new Error('no service worker')), 20000))]));
    // The worker keeps the page's files as they pass it: a reload fetches them all through it.
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]');
    own.child.removeAllListeners('exit');
    own.child.kill();
    await new Promise((resolve) => own.child.once('exit', resolve));
    await page.reload();
    await page.waitForSelector('body[data-ready="yes"]', { timeout: 30000 });
    const bytes = [...fs.readFileSync(madePicture())];
    await page.evaluate((content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], 'dropped.pict'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, bytes);
    await page.waitForSelector('.card[data-state="done"]');
    assert.match(await page.locator('.card .line').innerText(), /^dropped\.pict: 64 x 40, 8 bits per pixel/);
    await page.context().close();
  });

  // Palette pictures of 1 and 8 bits, direct colour of 24 and 32, one
  // without its preamble, one the host rewrites for the module.
  const pictures = ['pictsharp/photoshop/pal1.pict', 'pictsharp/photoshop/pal4.pict', 'imagemagick/input.pict',
                    'pictsharp/photoshop/rgb32.pict', 'gliderpro/app/PICT_3996.pict', 'nanosaur/Boot1.PICT'];
  test('shows a picture with pict\'s information and saves the PNG pict makes', withCorpus, async () => {
    const page = await openPage();
    for (const relative of pictures) {
      const input = corpusCopy(relative);
      const card = await addFiles(page, [input]);
      assert.equal(await card.getAttribute('data-state'), 'done', await card.innerText());
      const expected = pict(['info', path.basename(input)], path.dirname(input));
      assert.equal(await card.locator('.line').innerText(), expected.stdout, relative);
      const { file, suggested } = await save(page, card.getByRole('button', { name: 'Save as PNG' }));
      assert.equal(suggested, path.basename(input).replace(/\.[^.]*$/, '') + '.png');
      assert.ok(pixels(file).equals(pixels(input)), `${relative}: the page's PNG differs from pict's`);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  // The page's picture must be pict's, byte for byte, for the same options.
  const saves = [
    { source: 'imagemagick/input.pict', depth: '24', dither: false, layout: '0', args: ['--depth', '24'] },
    { source: 'pictsharp/photoshop/pal4.pict', depth: '0', dither: false, layout: '1', args: ['--layout', 'filter'] },
    { source: 'nanosaur/Boot1Pro.PICT', depth: '8', dither: true, layout: '0', args: ['--depth', '8', '--dither'] },
    { source: 'pictsharp/photoshop/rgb24.pict', depth: '1', dither: false, layout: '0', args: ['--depth', '1'] },
  ];
  test('saves a PNG as the PICT pict writes, which pict reads back exactly', withCorpus, async () => {
    const page = await openPage();
    for (const { source, depth, dither, layout, args } of saves) {
      const dir = fs.mkdtempSync(path.join(work, 'png-'));
      const png = path.join(dir, path.basename(source).replace(/\.[^.]*$/, '') + '.png');
      // Through PPM, which holds no resolution or colour profile: the
      // browser's PNG decoder gives the page neither.
      const ppm = path.join(dir, 'plain.ppm');
      assert.equal(pict(['convert', path.join(corpus, source), ppm]).status, 0);
      assert.equal(pict(['convert', ppm, png]).status, 0);
      await page.selectOption('#depth', depth);
      await page.setChecked('#dither', dither);
      await page.selectOption('#layout', layout);
      const card = await addFiles(page, [png]);
      const { file, suggested } = await save(page, card.getByRole('button', { name: 'Save as PICT' }));
      assert.equal(suggested, path.basename(png).replace(/\.png$/, '.pict'));
      const native = path.join(dir, 'native.pict');
      assert.equal(pict(['convert', ...args, png, native]).status, 0);
      assert.ok(fs.readFileSync(file).equals(fs.readFileSync(native)), `${source} at ${depth}: not pict's picture`);
      if (depth === '24') assert.ok(pixels(file).equals(pixels(png)), `${source}: not read back exactly`);
      const line = pict(['info', path.basename(native)], dir).stdout.replace('native.pict', suggested);
      assert.equal(await card.locator('.line').innerText(), line);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('saves a JPEG image as a picture of its size', bounded, async () => {
    const page = await openPage();
    // The browser's own JPEG encoder makes the file.
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 90;
      canvas.height = 60;
      const g = canvas.getContext('2d');
      g.fillStyle = '#3080c0';
      g.fillRect(0, 0, 90, 60);
      g.fillStyle = '#f0d020';
      g.fillRect(20, 10, 40, 30);
      const jpeg = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
      const transfer = new DataTransfer();
      transfer.items.add(new File([jpeg], 'photo.jpg'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    });
    const card = page.locator('.card');
    await page.waitForSelector('.card[data-state="done"]');
    assert.match(await card.innerText(), /Kind\s+JPEG/);
    await page.selectOption('#depth', '24');
    const { file, suggested } = await save(page, card.getByRole('button', { name: 'Save as PICT' }));
    assert.equal(suggested, 'photo.pict');
    const dir = path.dirname(file);
    assert.equal(pict(['info', path.basename(file)], dir).stdout,
                 `${path.basename(file)}: 90 x 60, 24 bits per pixel, direct colour, image size 16320 bytes, Run Length, 72 dpi`);
    await page.context().close();
  });

  test('shows pict\'s message for a bad file and goes on with the next', withCorpus, async () => {
    const dir = fs.mkdtempSync(path.join(work, 'bad-'));
    const good = fs.readFileSync(path.join(corpus, 'nanosaur/Boot1.PICT'));
    const bad = {
      'cut.pict': good.subarray(0, 3000),                      // ends inside the pixel data
      'noise.pict': Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 251)),
      'empty.pict': Buffer.alloc(0),
      'huge-frame.pict': Buffer.concat([good.subarray(0, 512 + 2), Buffer.from([0, 0, 0, 0, 0x7f, 0xff, 0x7f, 0xff]),
                                        good.subarray(512 + 10, 2000)]),
      'fuzzed.pict': fs.readFileSync(path.join(corpus, 'fuzz-graphicsmagick-afl/id_000010.pict')),
    };
    const page = await openPage();
    for (const [name, bytes] of Object.entries(bad)) {
      fs.writeFileSync(path.join(dir, name), bytes);
      const card = await addFiles(page, [path.join(dir, name)]);
      assert.equal(await card.getAttribute('data-state'), 'error', name);
      // The page's pixel limit stands in for pict's, which is larger.
      const limit = name.startsWith('huge') ? ['--max-pixels', String(2 ** 26)] : [];
      const expected = pict(['convert', ...limit, name, 'out.png'], dir).stderr.split('\n')
        .filter((l) => !l.includes(': note: ')).at(-1).replace(/over --max-pixels (\d+)/, "over the page's limit of $1 pixels");
      assert.equal(await card.locator('.error').innerText(), expected, name);
    }
    // Just over the page's limit, from a small file: refused before it is decoded.
    const side = 8200, pbm = Buffer.from(`P4\n${side} ${side}\n`);
    fs.writeFileSync(path.join(dir, 'vast.pbm'), Buffer.concat([pbm, Buffer.alloc((side / 8 + 1) * side)]));
    assert.equal(pict(['convert', '--depth', '1', 'vast.pbm', 'vast.pict'], dir).status, 0);
    const vast = await addFiles(page, [path.join(dir, 'vast.pict')]);
    const refusal = pict(['convert', '--max-pixels', String(2 ** 26), 'vast.pict', 'out.png'], dir).stderr;
    assert.equal(await vast.locator('.error').innerText(),
                 refusal.replace(/over --max-pixels (\d+)/, "over the page's limit of $1 pixels"));
    assert.equal(pict(['convert', 'vast.pbm', 'vast.png'], dir).status, 0);
    const vastImage = await addFiles(page, [path.join(dir, 'vast.png')]);
    assert.equal(await vastImage.locator('.error').innerText(),
                 `pict: vast.png: image of ${side} x ${side} pixels is over the page's limit of ${2 ** 26} pixels`);
    fs.writeFileSync(path.join(dir, 'broken.png'), Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.alloc(50)]));
    const broken = await addFiles(page, [path.join(dir, 'broken.png')]);
    assert.match(await broken.locator('.error').innerText(), /^pict: broken\.png: damaged PNG image/);
    const card = await addFiles(page, [corpusCopy('pictsharp/photoshop/pal4.pict')]);
    assert.equal(await card.getAttribute('data-state'), 'done', 'the page still works');
    // A name that is no file name in a folder.
    await page.evaluate((content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], '..'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, [...fs.readFileSync(path.join(corpus, 'pictsharp/photoshop/pal4.pict'))]);
    await page.waitForFunction(() => document.querySelectorAll('.card[data-state="done"]').length === 2);
    assert.match(await page.locator('.card').last().locator('.line').innerText(), /^unnamed: 127 x 64/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  // Where pict decodes a QuickTime JPEG image with libjpeg, which the page
  // has not, the page tells the module's refusal.
  const QUICKTIME_JPEG = 'note: QuickTime JPEG image decoded by the host';
  test('fares as pict does with every sample file: the picture shown, or pict\'s message', withCorpus, async () => {
    const files = [];
    const walk = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const file = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(file);
        else if (!/\.(md|txt|tsv)$/.test(entry.name)) files.push(file);
      }
    };
    walk(corpus);
    const page = await openPage();
    const unlike = [];
    for (let i = 0; i < files.length; i += 25) {
      const batch = files.slice(i, i + 25);
      await page.evaluate(() => document.querySelectorAll('.card').forEach((card) => card.remove()));
      await addFiles(page, batch);
      const cards = await page.evaluate(() => [...document.querySelectorAll('.card')].map((card) =>
        ({ state: card.dataset.state, error: card.querySelector('.error')?.textContent ?? '' })));
      batch.forEach((file, k) => {
        const r = pict(['convert', path.basename(file), path.join(work, 'sweep.png')], path.dirname(file));
        const lines = r.stderr.split('\n');
        let expected = r.status === 0 ? '' : lines.filter((l) => !l.includes(': note: ')).at(-1)
          .replace(/; give --max-pixels to convert it anyway$/, '');
        if (r.status === 0 && lines.some((l) => l.endsWith(QUICKTIME_JPEG)))
          expected = `pict: ${path.basename(file)}: QuickTime-compressed picture: not supported (result -16)`;
        const got = cards[k].state === 'done' ? '' : cards[k].error;
        // The page's own limit, below pict's, may come first.
        const limited = /: picture of (\d+) x (\d+) pixels is over the page's limit of (\d+) pixels$/.exec(got);
        if (limited && limited[1] * limited[2] > limited[3] && (r.status === 0 || r.status === 7)) return;
        if (got !== expected) unlike.push(`${path.relative(corpus, file)}: pict "${expected}", page "${got}"`);
      });
    }
    assert.deepEqual(unlike, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('saves many files as one zip', withCorpus, async () => {
    const dir = fs.mkdtempSync(path.join(work, 'zip-'));
    const png = path.join(dir, 'drawing.png');
    assert.equal(pict(['convert', path.join(corpus, 'pictsharp/photoshop/pal4.pict'), png]).status, 0);
    const page = await openPage();
    await page.selectOption('#depth', '8');
    await addFiles(page, [corpusCopy('imagemagick/input.pict'), corpusCopy('pictsharp/photoshop/pal1.pict'), png]);
    const { file } = await save(page, page.getByRole('button', { name: 'Save all as zip' }));
    const entries = unzipSync(fs.readFileSync(file));
    assert.deepEqual(Object.keys(entries).sort(), ['drawing.pict', 'input.png', 'pal1.png']);
    fs.writeFileSync(path.join(dir, 'input.png'), entries['input.png']);
    assert.ok(pixels(path.join(dir, 'input.png')).equals(pixels(path.join(corpus, 'imagemagick/input.pict'))));
    assert.equal(pict(['convert', '--depth', '8', png, path.join(dir, 'native.pict')]).status, 0);
    assert.ok(Buffer.from(entries['drawing.pict']).equals(fs.readFileSync(path.join(dir, 'native.pict'))));
    await page.context().close();
  });

  test('looks as it did: a screenshot within a tolerance of the stored one', withCorpus, async () => {
    const page = await openPage({ viewport: { width: 800, height: 760 } });
    await addFiles(page, [corpusCopy('gliderpro/app/PICT_3996.pict')]);
    await page.locator('#files').blur();
    const shot = path.join(work, 'screenshot.png');
    await page.screenshot({ path: shot });
    await page.context().close();
    if (process.env.PICT_UPDATE_SCREENSHOT === '1') fs.copyFileSync(shot, storedScreenshot);
    assert.ok(fs.existsSync(storedScreenshot), 'no stored screenshot: make it with PICT_UPDATE_SCREENSHOT=1');
    const a = pixels(shot), b = pixels(storedScreenshot);
    assert.equal(a.length, b.length, 'the screenshot changed size');
    // Text may be drawn a little differently from one machine to the next;
    // the layout and the picture may not move.
    let differing = 0;
    const start = a.indexOf('ENDHDR\n') + 7;
    for (let i = start; i < a.length; i += 3) {
      if (Math.abs(a[i] - b[i]) > 48 || Math.abs(a[i + 1] - b[i + 1]) > 48 || Math.abs(a[i + 2] - b[i + 2]) > 48) ++differing;
    }
    const share = differing / ((a.length - start) / 3);
    assert.ok(share < 0.02, `${(share * 100).toFixed(2)}% of the pixels differ from the stored screenshot`);
  });

  test('converts a 4000 x 3000 picture (speed against pict, printed)', bounded, async () => {
    const dir = fs.mkdtempSync(path.join(work, 'big-'));
    const width = 4000, height = 3000;
    // A photo-like image: smooth gradients with a little noise, fixed seed.
    const head = Buffer.from(`P6\n${width} ${height}\n255\n`);
    const rgb = Buffer.alloc(width * height * 3);
    let seed = 1;
    for (let y = 0, o = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x, o += 3) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        const noise = (seed >>> 24) & 15;
        rgb[o] = (128 + 100 * Math.sin(x / 300) + noise) & 255;
        rgb[o + 1] = (128 + 100 * Math.cos(y / 200) + noise) & 255;
        rgb[o + 2] = ((x + y) / 28 + noise) & 255;
      }
    }
    fs.writeFileSync(path.join(dir, 'big.ppm'), Buffer.concat([head, rgb]));
    assert.equal(pict(['convert', '--depth', '24', 'big.ppm', 'big.pict'], dir).status, 0);
    // pict encodes PNG on every core it has; the page has one thread, so
    // pict is also timed on one core (where taskset can pin it).
    const pinned = spawnSync('taskset', ['-c', '0', 'true']).status === 0;
    const native = [], oneCore = [];
    for (let round = 0; round < 3; ++round) {
      let started = process.hrtime.bigint();
      assert.equal(pict(['convert', 'big.pict', `native${round}.png`], dir).status, 0);
      native.push(Number(process.hrtime.bigint() - started) / 1e6);
      if (!pinned) continue;
      started = process.hrtime.bigint();
      assert.equal(spawnSync('taskset', ['-c', '0', pictProgram, 'convert', 'big.pict', 'one.png'], { cwd: dir }).status, 0);
      oneCore.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    const page = await openPage();
    const inPage = [];
    for (let round = 0; round < 2; ++round) {
      const card = await addFiles(page, [path.join(dir, 'big.pict')]);
      assert.equal(await card.getAttribute('data-state'), 'done', await card.innerText());
      const { file } = await save(page, card.getByRole('button', { name: 'Save as PNG' }), `page${round}.png`);
      if (round === 0) assert.ok(pixels(file).equals(pixels(path.join(dir, 'native0.png'))));
      const shown = Number(await card.getAttribute('data-ms')), png = Number(await card.getAttribute('data-png-ms'));
      inPage.push({ shown, png, total: shown + png });
      await page.evaluate(() => document.querySelectorAll('.card').forEach((c) => c.remove()));
    }
    await page.context().close();
    const best = inPage.reduce((a, b) => (a.total < b.total ? a : b));
    const pictBest = Math.min(...native);
    const oneBest = oneCore.length ? Math.min(...oneCore) : NaN;
    console.log(`4000 x 3000 24-bit picture to PNG: page ${best.total.toFixed(0)} ms (shown ${best.shown.toFixed(0)}, ` +
                `PNG ${best.png.toFixed(0)}), pict ${pictBest.toFixed(0)} ms, ratio ${(best.total / pictBest).toFixed(2)}; ` +
                `pict on one core ${oneBest.toFixed(0)} ms, ratio ${(best.total / oneBest).toFixed(2)} (best of 2 and 3 runs)`);
  });
});
