// Media end to end: real files made by ffmpeg and exiftool go through the real import in Chromium,
// the test host's staging, location removal and video conversion (FFmpeg), against the local
// stand-in. The library runs on the application's own page; the composer's media list runs on a
// page of its own (harness/, served under /media-harness/) built over the application's spine and
// media instance.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { logoBox } from '@velmari/contract';
import { SOURCE, control, requests, scenario, signIn, useStandinAndBrowser } from '../harness.mjs';

const HARNESS = fileURLToPath(new URL('./harness/', import.meta.url));
const ARTIFACTS = join(SOURCE, 'ci-artifacts');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

// The harness page is fulfilled by the test, not loaded from the loopback host, so Chromium
// would take it for a public page and refuse its requests to the loopback service.
useStandinAndBrowser({ chromiumArgs: ['--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights'] });

let work;
let harnessDist;
const fixture = (name) => join(work, name);

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'velmari-media-e2e-'));
  // A photo with a GPS position, as a phone writes it.
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=1200x900', '-frames:v', '1', '-q:v', '3', fixture('gps.jpg'));
  execFileSync('exiftool', ['-q', '-overwrite_original', '-GPSLatitude=52.5163', '-GPSLatitudeRef=N', '-GPSLongitude=13.3777', '-GPSLongitudeRef=E', fixture('gps.jpg')]);
  // A PNG above the pixel limit (7000 x 5400 = 37.8 million pixels).
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=7000x5400', '-frames:v', '1', fixture('large.png'));
  // A video with its index after the media data: it must be converted.
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30:duration=3', '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', fixture('clip.mp4'));
  // A logo: a small PNG.
  ffmpeg('-f', 'lavfi', '-i', 'color=c=white:s=200x100', '-frames:v', '1', fixture('logo.png'));
  // A plain blue square photo with a GPS position and a plain red logo, for the burn-in.
  ffmpeg('-f', 'lavfi', '-i', 'color=c=0x2040c0:s=1080x1080', '-frames:v', '1', '-q:v', '2', fixture('blue.jpg'));
  execFileSync('exiftool', ['-q', '-overwrite_original', '-GPSLatitude=48.1371', '-GPSLatitudeRef=N', '-GPSLongitude=11.5754', '-GPSLongitudeRef=E', fixture('blue.jpg')]);
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=200x100', '-frames:v', '1', fixture('red-logo.png'));

  process.env.VELMARI_VARIANT = 'local';
  harnessDist = join(work, 'harness');
  await build({
    configFile: join(SOURCE, 'webui/vite.config.js'),
    root: HARNESS,
    base: '/media-harness/',
    logLevel: 'silent',
    build: { outDir: harnessDist, emptyOutDir: true },
  });
  mkdirSync(ARTIFACTS, { recursive: true });
}, { timeout: 300000 });
after(async () => {
  if (work) rmSync(work, { recursive: true, force: true });
});

// Serves the harness build under /media-harness/ of the test host.
const harnessRoute = async (route) => {
  const path = new URL(route.request().url()).pathname.slice('/media-harness/'.length) || 'index.html';
  try {
    const body = readFileSync(join(harnessDist, path));
    await route.fulfill({ status: 200, contentType: TYPES[extname(path)] ?? 'application/octet-stream', body });
  } catch {
    await route.fulfill({ status: 404, body: '' });
  }
};

// use(path) on the bytes written to a scratch file, which is removed afterwards.
function withScratchFile(bytes, use) {
  const path = join(work, `scratch-${Math.random().toString(16).slice(2)}.jpg`);
  writeFileSync(path, bytes);
  try {
    return use(path);
  } finally {
    rmSync(path);
  }
}

// The GPS tags exiftool finds in the bytes.
function gpsTags(bytes) {
  const out = withScratchFile(bytes, (path) => execFileSync('exiftool', ['-j', '-GPS:all', path], { encoding: 'utf8' }));
  return Object.keys(JSON.parse(out)[0]).filter((k) => k.startsWith('GPS'));
}

// The colour of one pixel of an image, as ffmpeg decodes it: [r, g, b].
function pixelAt(bytes, x, y) {
  const out = withScratchFile(bytes, (path) =>
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', path, '-vf', `format=rgb24,crop=1:1:${x}:${y}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']),
  );
  return [...out.subarray(0, 3)];
}
const near = (rgb, want) => rgb.every((v, i) => Math.abs(v - want[i]) <= 40);

const jpegSize = (bytes) => {
  for (let at = 2; at < bytes.length; ) {
    const marker = bytes[at + 1];
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (marker >= 0xc0 && marker <= 0xc3) return { height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8] };
    at += 2 + length;
  }
  return null;
};

async function openHarness(s) {
  await s.page.goto(`${s.base}/media-harness/`);
  await s.page.getByRole('heading', { name: 'Medien' }).waitFor();
}
const listLength = (page, n) => page.waitForFunction((count) => window.__mediaHarness.list.length + window.__mediaHarness.failures.length >= count, n, { timeout: 60000 });
const harnessList = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__mediaHarness)));

test('the library: a photo with GPS and a large PNG are added, stored without location and within the limits', { timeout: 240000 }, async () => {
  const s = await scenario({ viewport: { width: 1280, height: 860 } });
  try {
    assert.ok(execFileSync('exiftool', ['-j', '-GPS:all', fixture('gps.jpg')], { encoding: 'utf8' }).includes('GPSLatitude'));
    await signIn(s.page, 'lena@example.org');
    await s.page.getByRole('button', { name: 'Bibliothek' }).first().click();
    await s.page.getByRole('heading', { name: 'Bibliothek' }).waitFor();
    await s.page.getByText('Noch keine Bilder in der Bibliothek.').waitFor();
    await s.page.locator('input[type=file]').setInputFiles([fixture('gps.jpg'), fixture('large.png')]);
    await s.page.getByText('2 von 500 Bildern').waitFor({ timeout: 180000 });

    const listed = (await s.ipc('library_list')).value;
    assert.equal(listed.length, 2);
    const byName = Object.fromEntries(listed.map((e) => [e.name, e]));
    const photo = byName.gps;
    assert.equal(photo.facts.mimeType, 'image/jpeg');
    assert.deepEqual([photo.facts.widthPx, photo.facts.heightPx], [1200, 900]);
    const stored = (await s.ipc('library_read', { fileName: photo.fileName })).value;
    assert.equal(stored.length, photo.facts.sizeBytes, 'stored unchanged in length');
    assert.deepEqual(gpsTags(stored), [], 'no location left in the stored photo');

    const large = byName.large;
    assert.equal(large.facts.mimeType, 'image/jpeg');
    assert.match(large.fileName, /\.jpg$/);
    assert.ok(large.facts.widthPx * large.facts.heightPx <= 36152320, 'within the pixel limit');
    assert.ok(large.facts.sizeBytes <= 8355840, 'within the JPEG limit');
    const largeBytes = (await s.ipc('library_read', { fileName: large.fileName })).value;
    assert.deepEqual(jpegSize(largeBytes), { width: large.facts.widthPx, height: large.facts.heightPx });
    const thumb = jpegSize((await s.ipc('library_read', { fileName: photo.thumbFileName })).value);
    assert.deepEqual(thumb, { width: 320, height: 240 });

    await s.page.locator('.library-tile img').first().waitFor();
    await s.page.screenshot({ path: join(ARTIFACTS, 'media-library-chromium.png') });
    await s.page.getByRole('button', { name: 'gps ansehen' }).click();
    await s.page.getByRole('dialog', { name: 'Ansicht' }).waitFor();
    await s.page.keyboard.press('Escape');
    await s.page.getByRole('dialog', { name: 'Ansicht' }).waitFor({ state: 'detached' });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('the media list: GPS removed, a video converted with progress, a library image and a stock photo used, the logo on the preview', { timeout: 300000 }, async () => {
  const s = await scenario({ routes: { '/media-harness/': harnessRoute }, viewport: { width: 1100, height: 800 } });
  try {
    await signIn(s.page, 'mila@example.org');
    // a logo, stored as a media file and set as the light logo
    const logoName = '5b1c3c2e-8e9a-4d1f-9b0a-2f3e4d5c6b7a.png';
    const stage = '0f1e2d3c-4b5a-4978-8665-544332211000';
    const logoBytes = readFileSync(fixture('logo.png'));
    assert.equal((await s.ipcRaw('media_stage', logoBytes, { 'x-stage': stage, 'x-ext': 'png', 'x-offset': '0' })).status, 200);
    assert.equal((await s.ipc('media_commit', { stage, ext: 'png', fileName: logoName })).status, 200);
    const settings = { light: { fileName: logoName, mimeType: 'image/png' }, corner: 'bottom_right', size: 'medium', defaultOn: true };
    assert.equal((await s.ipc('logo_set', { settings })).status, 200);

    await openHarness(s);
    const input = s.page.locator('.media input[type=file]');
    await input.setInputFiles(fixture('gps.jpg'));
    await s.page.locator('.media .thumb img.media-base').first().waitFor();
    // the logo shows on the JPEG where the burn-in would put it
    const logo = s.page.locator('.media .thumb img.media-logo').first();
    await logo.waitFor();
    assert.match((await logo.getAttribute('style')) ?? '', /left: 81%/);

    let state = await harnessList(s.page);
    const photo = state.list[0].media;
    assert.match(photo.fileName, /^[0-9a-f-]{36}\.jpg$/);
    const stored = (await s.ipc('media_read', { fileName: photo.fileName })).value;
    assert.deepEqual(gpsTags(stored), [], 'media_read gives the photo without location');

    // the video: index after the data, so the shell converts it, and the list shows its progress
    await input.setInputFiles(fixture('clip.mp4'));
    await s.page.getByRole('status').filter({ hasText: 'Wird vorbereitet' }).waitFor();
    await s.page.locator('.media .thumb[data-kind=video]').waitFor({ timeout: 240000 });
    state = await harnessList(s.page);
    assert.deepEqual(state.failures, []);
    assert.equal(state.progress[0], 0, 'the conversion starts at 0');
    assert.ok(state.progress.some((p) => p > 0 && p <= 1), 'the conversion reports fractions');
    const movie = state.list[1].media;
    assert.equal(movie.facts.kind, 'video');
    assert.equal(movie.facts.mimeType, 'video/mp4');
    const head = (await s.ipc('media_read_range', { fileName: movie.fileName, offset: 0, length: 64 })).value;
    assert.equal(Buffer.from(head.slice(4, 8)).toString('latin1'), 'ftyp');

    // a library image, through the library dialog
    await s.ipc('library_list');
    await s.page.getByRole('button', { name: 'Aus der Bibliothek' }).click();
    const libraryDialog = s.page.getByRole('dialog', { name: 'Bibliothek' });
    await libraryDialog.getByText('Noch keine Bilder in der Bibliothek.').waitFor();
    await libraryDialog.locator('input[type=file]').setInputFiles(fixture('gps.jpg'));
    await libraryDialog.getByRole('button', { name: 'gps verwenden' }).click();
    await listLength(s.page, 3);
    const used = (await s.ipc('library_list')).value[0];
    assert.notEqual(used.usedAt, null, 'the use is recorded');

    // a stock photo, through the stock dialog
    await s.page.getByRole('button', { name: 'Foto suchen' }).click();
    const stock = s.page.getByRole('dialog', { name: 'Fotos suchen' });
    await stock.getByLabel('Suchbegriff').fill('Büro');
    await stock.getByRole('button', { name: 'Suchen' }).click();
    const fractal = stock.getByRole('button', { name: 'Ein buntes Fraktal' });
    await fractal.waitFor().catch(async (error) => {
      const seen = JSON.stringify(await requests('/v1/stock'));
      throw new Error(`${error.message}\ntoast: ${(await harnessList(s.page)).toast.text}\nconsole: ${s.consoleErrors.join('\n')}\nrequests: ${seen}`);
    });
    await fractal.click();
    await listLength(s.page, 4);
    state = await harnessList(s.page);
    assert.equal(state.list.length, 4);
    assert.deepEqual(state.failures, []);
    const stockItem = state.list[3].media;
    assert.equal(stockItem.facts.mimeType, 'image/jpeg');
    assert.equal((await s.ipc('media_missing', { fileNames: state.list.map((e) => e.media.fileName) })).value.length, 0);

    await s.page.locator('.media .thumb img.media-base').nth(2).waitFor();
    await s.page.screenshot({ path: join(ARTIFACTS, 'media-compose-chromium.png') });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('in the composer: the logo chosen in the settings, a photo stored without location, the logo burned in at scheduling and the thumbnail in the list', { timeout: 240000 }, async () => {
  const s = await scenario({ viewport: { width: 1280, height: 900 } });
  try {
    await control('POST', '/seed', { accounts: [{ email: 'nora@example.org', channels: [{ kind: 'linkedin_member', name: 'Nora LinkedIn' }] }] });
    await signIn(s.page, 'nora@example.org');

    // The light logo, chosen in the settings' brand tab.
    await s.page.getByRole('button', { name: 'Einstellungen' }).first().click();
    await s.page.getByRole('tab', { name: 'Marke' }).click();
    const chooser = s.page.waitForEvent('filechooser');
    await s.page.getByRole('button', { name: 'Logo wählen' }).first().click();
    await (await chooser).setFiles(fixture('red-logo.png'));
    await s.page.locator('.toast.on').filter({ hasText: 'Logo gespeichert.' }).waitFor();
    const logo = (await s.ipc('logo_get')).value;
    assert.deepEqual([logo.light.mimeType, logo.dark ?? null, logo.defaultOn], ['image/png', null, true]);

    // A new post with the photo: its tile shows the logo, the stored photo has no location.
    await s.page.getByRole('button', { name: '+ Neuer Beitrag' }).first().click();
    await s.page.getByRole('heading', { name: 'Neuer Beitrag' }).waitFor();
    await s.page.locator('label.ch').filter({ hasText: 'Nora LinkedIn' }).getByRole('checkbox').check();
    await s.page.getByLabel('Text und Bilder gehen an alle Kanäle ohne eigene Fassung.').fill('Blau mit Logo');
    await s.page.locator('.media input[type=file]').first().setInputFiles(fixture('blue.jpg'));
    await s.page.locator('.media .thumb img.media-base').first().waitFor();
    await s.page.locator('.media .thumb img.media-logo').first().waitFor();
    await s.page.locator('.media .thumb .caption').filter({ hasText: '1:1' }).waitFor();
    await s.page.locator('.actionbar .summary').filter({ hasText: '1 Kanal, alles passt.' }).waitFor();
    await s.page.locator('.media').first().evaluate((el) => el.scrollIntoView({ block: 'center' }));
    await s.page.screenshot({ path: join(ARTIFACTS, 'media-composer-chromium.png') });

    await s.page.locator('.actionbar .btn.primary').click();
    await s.page.locator('.toast.on').filter({ hasText: 'Eingeplant für' }).waitFor();

    const [record] = (await s.ipc('drafts_list')).value;
    const [medium] = record.draft.media;
    assert.deepEqual([medium.facts.mimeType, medium.facts.widthPx, medium.facts.heightPx], ['image/jpeg', 1080, 1080]);
    const stored = (await s.ipc('media_read', { fileName: medium.fileName })).value;
    assert.deepEqual(gpsTags(stored), [], 'no location left in the stored photo');

    // The service's copy carries the logo in the corner the settings name; the stored file stays
    // as it was.
    assert.equal(record.postIds.length, 1);
    const uploads = Object.values((await control('GET', '/state')).media ?? {}).filter((m) => m.ready);
    assert.equal(uploads.length, 1, 'one medium at the service');
    const url = await s.page.evaluate((id) => window.velmariPage.app.apiClient.mediaDownloadUrl(id), uploads[0].id);
    const uploaded = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const box = logoBox({ width: 1080, height: 1080 }, { width: 200, height: 100 }, 'bottom_right', 'medium');
    const cx = Math.round(box.left + box.width / 2);
    const cy = Math.round(box.top + box.height / 2);
    const logoPixel = pixelAt(uploaded, cx, cy);
    assert.ok(near(logoPixel, [255, 0, 0]), `the logo's red at ${cx},${cy}: ${logoPixel}`);
    assert.ok(near(pixelAt(uploaded, 100, 100), [0x20, 0x40, 0xc0]), 'the photo elsewhere');
    assert.ok(near(pixelAt(stored, cx, cy), [0x20, 0x40, 0xc0]), 'no logo in the stored photo');

    // The planned post's detail, opened from the calendar's week, shows the photo in the page's
    // viewer with the logo where the burn-in put it.
    await s.page.getByRole('button', { name: 'Kalender' }).first().click();
    await s.page.getByRole('heading', { name: 'Kalender' }).waitFor();
    await s.page.getByRole('group', { name: 'Ansicht' }).getByRole('button', { name: 'Woche' }).click();
    const slot = s.page.locator('.slot').filter({ hasText: 'Blau mit Logo' });
    if (!(await slot.waitFor({ timeout: 3000 }).then(() => true, () => false))) await s.page.getByRole('button', { name: 'Weiter' }).click();
    await slot.click();
    await s.page.getByRole('button', { name: 'Groß ansehen' }).click();
    const viewer = s.page.getByRole('dialog', { name: 'Ansicht' });
    await viewer.locator('img.media-base').waitFor();
    await viewer.locator('img.media-logo').waitFor();
    await s.page.screenshot({ path: join(ARTIFACTS, 'media-detail-viewer-chromium.png') });
    await s.page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    await s.page.keyboard.press('Escape');

    // The posts list shows the photo as the row's thumbnail.
    await s.page.getByRole('button', { name: 'Beiträge' }).first().click();
    await s.page.getByRole('group', { name: 'Stand' }).getByRole('button', { name: /^Eingeplant/ }).click();
    const thumb = s.page.locator('.prow').filter({ hasText: 'Blau mit Logo' }).locator('.thumb img');
    await thumb.waitFor();
    await s.page.waitForFunction((img) => img.complete && img.naturalWidth === 1080, await thumb.elementHandle());
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
