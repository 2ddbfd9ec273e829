// The assistant's road end to end on real parts: the real page in Chromium on velmari-testhost
// (with its bridge on the fixed port) against the local stand-in, a fake Claude desktop app that
// installs the bundle the set-up hands it (a desktop entry in a private XDG data folder), and the
// real tool server started from the installed manifest under an MCP client of the protocol
// library. The settings view sets the extension up and shows its state; the assistant reads the
// account the page published, writes a draft, has a service tool and a draft deletion carried out
// by the page, and the page's drafts follow; its refusals say what to do, in English also where
// the service refused in German (unknown channels, half a character, an unknown post or channel
// at the service, a published post cancelled, a schedule refused after its time was saved,
// velmari not startable).
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (fixed ports).
// Needs VELMARI_TESTHOST (the test host executable) and VELMARI_SOURCE_DIR.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { SOURCE, bridgePortAnswers, control, scenario, signIn, useStandinAndBrowser } from './harness.mjs';

const EMAIL = 'ada@example.org';
const EXTENSION = 'local.mcpb.velmari.velmari';
const SHOTS = join(SOURCE, 'ci-artifacts');

useStandinAndBrowser();

// The Claude side of this computer: a private configuration folder and a desktop entry named
// Claude whose command installs what it is opened with.
let dir;
const clients = [];
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velmari-e2e-claude-'));
  mkdirSync(join(dir, 'share', 'applications'), { recursive: true });
  mkdirSync(join(dir, 'system-share'), { recursive: true });
  writeFileSync(
    join(dir, 'share', 'applications', 'claude-desktop.desktop'),
    `[Desktop Entry]\nType=Application\nName=Claude\nExec=/bin/sh ${join(SOURCE, 'assistant-server/test/fixtures/fake-claude.sh')} %f\n`,
  );
  // A test host of an earlier file may still be letting go of the bridge's port.
  for (let i = 0; i < 100 && (await bridgePortAnswers()); i += 1) await new Promise((r) => setTimeout(r, 100));
});
after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The tool server as Claude starts it from the installed extension.
async function claude(extraEnv = {}) {
  const installed = join(dir, 'config', 'Claude', 'Claude Extensions', EXTENSION);
  const manifest = JSON.parse(readFileSync(join(installed, 'manifest.json'), 'utf8'));
  const { args, env } = manifest.server.mcp_config;
  const client = new Client({ name: 'Claude', version: '1.0.0' });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: args.map((a) => a.replaceAll('${__dirname}', installed)),
      env: { PATH: process.env.PATH, ...env, ...extraEnv },
      stderr: 'pipe',
    }),
  );
  clients.push(client);
  const call = async (name, input = {}) => {
    const result = await client.callTool({ name, arguments: input });
    if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
    return result.structuredContent;
  };
  const refused = async (name, input = {}) => {
    const result = await client.callTool({ name, arguments: input });
    assert.equal(result.isError, true, `${name} should fail`);
    return result.content[0].text;
  };
  return { call, refused };
}

test('set up in the settings, then the assistant works on the drafts through the page', { timeout: 300000 }, async () => {
  const s = await scenario({
    seed: { accounts: [{ email: EMAIL, acceptedTermsVersion: 1, channels: [{ kind: 'linkedin_member', name: 'Ada Lovelace' }] }] },
    viewport: { width: 1280, height: 860 },
    env: { XDG_CONFIG_HOME: join(dir, 'config'), XDG_DATA_HOME: join(dir, 'share'), XDG_DATA_DIRS: join(dir, 'system-share') },
  });
  const { page } = s;
  const [channelId] = s.seeded.accounts[0].channels;
  const ipc = async (command, args) => {
    const answer = await s.ipc(command, args);
    assert.equal(answer.status, 200, `${command}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  try {
    await signIn(page, EMAIL);

    // The settings show the Claude block; one click sets the extension up in Claude.
    await page.getByRole('button', { name: 'Einstellungen' }).click();
    await page.getByRole('tab', { name: 'KI' }).click();
    const block = page.locator('.claude-block');
    await block.getByText('Claude auf diesem Computer').waitFor();
    await block.getByText('Noch nicht in Claude eingerichtet').waitFor();
    await block.getByRole('button', { name: 'In Claude einrichten' }).click();
    await page.getByText('Claude Desktop öffnet sich und fragt, ob velmari hinzugefügt werden soll').waitFor();
    const howTo = page.getByRole('dialog', { name: 'So benutzt du velmari in Claude' });
    await howTo.waitFor();
    await howTo.getByRole('button', { name: 'Fertig' }).first().click();
    await block.getByText('In Claude eingeschaltet').waitFor({ timeout: 15000 });
    await block.getByText('Noch nicht benutzt').waitFor();
    assert.ok(existsSync(join(s.dir, 'data', 'cache', 'velmari.mcpb')));

    const assistant = await claude();

    // The account the page published after its reload: the service's channel and the zone.
    const channels = await assistant.call('list_channels');
    assert.deepEqual(
      channels.channels.map((c) => [c.id, c.name]),
      [[channelId, 'Ada Lovelace']],
    );

    // A draft written by the assistant lands in the local store, and the posts list shows it
    // without a reload of the page (the bridge's drafts-changed).
    await page.getByRole('button', { name: 'Beiträge' }).click();
    await page.getByRole('heading', { name: 'Beiträge' }).waitFor();
    const created = await assistant.call('create_draft', { channelIds: [channelId], text: 'Von Claude geschrieben' });
    const id = created.draft.id;
    assert.equal(created.draft.origin.app, 'Claude');
    const listed = await ipc('drafts_list');
    assert.deepEqual(listed.map((r) => r.draft.id), [id]);
    const entry = page.getByText('Von Claude geschrieben').first();
    await entry.waitFor();

    // A service tool goes through the page to the service.
    const posts = await assistant.call('list_posts', {});
    assert.deepEqual(posts.posts, []);

    // The deletion is relayed to the page, which deletes through the store.
    const { draft } = created;
    const deleted = await assistant.call('delete_draft', { draftId: id, updatedAt: draft.updatedAt });
    assert.equal(deleted.deleted, true);
    assert.deepEqual(await ipc('drafts_list'), []);
    assert.match(await assistant.refused('delete_draft', { draftId: id, updatedAt: draft.updatedAt }), /^not_found: /);
    await entry.waitFor({ state: 'detached' });

    // A draft open in the composer is busy: the bridge refuses the assistant's change.
    const open = await assistant.call('create_draft', { channelIds: [channelId], text: 'Offen im Editor' });
    const row = page.locator('.prow').filter({ hasText: 'Offen im Editor' });
    // The composer's hold reaches the shell a moment after the composer shows.
    const held = page.waitForResponse((r) => r.url().endsWith('/ipc/bridge_busy_set') && (r.request().postData() ?? '').includes(open.draft.id));
    await row.locator('button.title').click();
    await page.getByRole('heading', { name: 'Beitrag bearbeiten' }).waitFor();
    assert.equal((await held).status(), 200);
    assert.match(
      await assistant.refused('update_draft', { draftId: open.draft.id, updatedAt: open.draft.updatedAt, text: 'Von Claude geändert' }),
      /^conflict: the user has this draft open in velmari/,
    );
    await page.getByRole('button', { name: 'Zurück' }).click();
    await page.getByRole('heading', { name: 'Beiträge' }).waitFor();

    // Closed again, the draft is the assistant's to change: a PNG from this computer reaches it
    // through the bridge's file and the media import.
    const png = join(s.dir, 'sommer.png');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=orange:s=320x240', '-frames:v', '1', png]);
    const current = (await assistant.call('list_drafts')).drafts.find((d) => d.id === open.draft.id);
    const withImage = await assistant.call('add_draft_media', { draftId: current.id, updatedAt: current.updatedAt, filePath: png, altText: 'Orange' });
    assert.equal(withImage.draft.media.length, 1);
    assert.deepEqual([withImage.draft.media[0].facts.kind, withImage.draft.media[0].altText], ['image', 'Orange']);

    // Scheduled by the assistant: the posts are created at the service.
    const scheduled = await assistant.call('schedule_draft', {
      draftId: current.id, updatedAt: withImage.draft.updatedAt, localTime: '2030-06-03T10:00', timeZone: 'Europe/Berlin',
    });
    assert.equal(scheduled.posts.length, 1);
    const atService = await assistant.call('list_posts', {});
    assert.deepEqual(atService.posts.map((p) => [p.id, p.mediaIds.length]), [[scheduled.posts[0].id, 1]]);

    // Scheduled at the draft's own time, which the store keeps in UTC: in zones with an offset
    // the posts are at the instant the draft named, like the one scheduled with its own time.
    const instants = [[scheduled.posts[0].id, 'Europe/Berlin', '2030-06-03T08:00:00Z']];
    for (const [localTime, timeZone, instant] of [
      ['2030-06-04T10:00', 'Europe/Berlin', '2030-06-04T08:00:00Z'],
      ['2030-12-04T10:00', 'America/New_York', '2030-12-04T15:00:00Z'],
    ]) {
      const made = await assistant.call('create_draft', { channelIds: [channelId], text: `Um ${localTime} in ${timeZone}`, localTime, timeZone });
      assert.equal(Date.parse(made.draft.sendTime.at), Date.parse(instant));
      const own = await assistant.call('schedule_draft', { draftId: made.draft.id, updatedAt: made.draft.updatedAt });
      assert.deepEqual(own.posts.map((p) => [p.localTime, p.timeZone]), [[`${localTime}:00`, timeZone]]);
      instants.push([own.posts[0].id, timeZone, instant]);
    }
    const { posts: atStandin } = await control('GET', '/state');
    for (const [postId, timeZone, instant] of instants) {
      const { sendTime } = atStandin[postId];
      assert.deepEqual([Date.parse(sendTime.at), sendTime.timeZone], [Date.parse(instant), timeZone], postId);
    }

    // What an assistant met on this road, each refused with what to do.
    // Channel ids that are not the account's are named, and nothing is saved.
    const stranger = '99999999-9999-4999-8999-999999999999';
    const draftsBefore = (await ipc('drafts_list')).length;
    assert.equal(
      await assistant.refused('create_draft', { channelIds: [channelId, stranger], text: 'Wohin?' }),
      `invalid_request: channel ${stranger} is not connected to this account; use ids from list_channels`,
    );
    // A text with half an emoji is refused by the input check, naming its field.
    assert.match(
      await assistant.refused('create_draft', { channelIds: [channelId], text: 'halb \ud83d kaputt' }),
      /^MCP error -32602: Input validation error: Invalid arguments for tool create_draft: holds half of a character \(a lone surrogate[^\n]* at text$/,
    );
    assert.equal((await ipc('drafts_list')).length, draftsBefore);
    // Nor are a channel's posts listed under an id that is not the account's, as if it had none.
    assert.equal(
      await assistant.refused('list_posts', { channelId: stranger }),
      `invalid_request: channel ${stranger} is not connected to this account; use ids from list_channels`,
    );
    assert.equal((await assistant.call('list_posts', { channelId })).posts.length, instants.length);
    // The service refuses in the user's language; the assistant is told in its own, by the code.
    const unknownPost = '77777777-7777-4777-8777-777777777777';
    assert.equal(
      await assistant.refused('get_post_stats', { postId: unknownPost }),
      `not_found: no post ${unknownPost} on this account; use ids from list_posts`,
    );
    assert.equal(
      await assistant.refused('get_channel_stats', { channelId: stranger }),
      `not_found: channel ${stranger} is not connected to this account; use ids from list_channels`,
    );
    const published = scheduled.posts[0].id;
    // Published by the service's scheduler: approved when it waits for approval, claimed, sent.
    const waits = (await control('GET', '/state')).posts[published].state === 'awaiting_approval';
    for (const event of [...(waits ? ['approve'] : []), 'claim', 'publish_succeeded']) {
      await control('POST', `/posts/${published}/transition`, { event });
    }
    const { version } = (await assistant.call('list_posts', {})).posts.find((p) => p.id === published);
    assert.equal(
      await assistant.refused('cancel_post', { postId: published, version }),
      `state_conflict: post ${published} cannot be cancelled: only posts awaiting approval or scheduled can be; see its state in list_posts`,
    );
    // A schedule the service refuses after the new time was saved names the draft's new updatedAt,
    // with which the assistant's next change goes through.
    const tooLong = await assistant.call('create_draft', { channelIds: [channelId], text: 'x'.repeat(3001) });
    const refusal = await assistant.refused('schedule_draft', {
      draftId: tooLong.draft.id, updatedAt: tooLong.draft.updatedAt, localTime: '2030-07-01T10:00', timeZone: 'Europe/Berlin',
    });
    const saved = (await ipc('drafts_list')).find((r) => r.draft.id === tooLong.draft.id).draft;
    assert.notEqual(saved.updatedAt, tooLong.draft.updatedAt);
    assert.equal(Date.parse(saved.sendTime.at), Date.parse('2030-07-01T08:00:00Z'));
    assert.ok(
      refusal.startsWith('content_invalid: the content does not meet the rules of every channel (platformRules of list_channels); each channel\'s issues follow\n{"issues":[{'),
      refusal,
    );
    assert.ok(
      refusal.endsWith(`\nthe new time was saved before scheduling, so the draft's updatedAt is now ${saved.updatedAt}; use it in the next call`),
      refusal,
    );
    const shortened = await assistant.call('update_draft', { draftId: tooLong.draft.id, updatedAt: saved.updatedAt, text: 'kurz' });
    assert.equal(shortened.draft.text, 'kurz');
    // With velmari not running and no way to start it, the call ends at once and says what to do:
    // a tool server whose port nothing listens on, on a desktop without a handler of velmari links.
    const elsewhere = await claude({ VELMARI_BRIDGE_PORT: '47812', HOME: dir, XDG_DATA_HOME: join(dir, 'share'), XDG_DATA_DIRS: join(dir, 'system-share') });
    assert.equal(
      await elsewhere.refused('list_drafts'),
      'app_closed: velmari is not running and could not be started; ask the user to open velmari',
    );

    // A picture from this computer goes into the image library through the page, with its
    // thumbnail; the library view shows it, and from there it reaches a new draft.
    const jpg = join(s.dir, 'team.jpg');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=800x600', '-frames:v', '1', jpg]);
    const added = await assistant.call('add_library_image', { filePath: jpg, name: 'Unser Team' });
    assert.deepEqual([added.image.name, added.image.widthPx, added.image.heightPx, added.image.usedAt], ['Unser Team', 800, 600, null]);
    const [stored] = await ipc('library_list');
    assert.deepEqual([stored.id, stored.name, stored.facts.mimeType], [added.image.id, 'Unser Team', 'image/jpeg']);
    const thumb = await ipc('library_read', { fileName: stored.thumbFileName });
    assert.deepEqual([thumb[0], thumb[1]], [0xff, 0xd8], 'the thumbnail is a JPEG');
    // A file that is no picture is refused by the page, and the library stays as it was.
    const notes = join(s.dir, 'notizen.txt');
    writeFileSync(notes, 'keine Bilddaten');
    assert.match(await assistant.refused('add_library_image', { filePath: notes }), /^invalid_request: /);
    assert.equal((await ipc('library_list')).length, 1);
    await page.getByRole('button', { name: 'Bibliothek' }).click();
    await page.getByRole('button', { name: 'Unser Team ansehen' }).waitFor();
    const listedImages = await assistant.call('list_library_images', { offset: 0, limit: 10 });
    assert.deepEqual(listedImages.images.map((i) => i.id), [added.image.id]);
    const other = await assistant.call('create_draft', { channelIds: [channelId], text: 'Mit dem Team' });
    const fromLibrary = await assistant.call('add_draft_media', { draftId: other.draft.id, updatedAt: other.draft.updatedAt, libraryImageId: added.image.id });
    assert.deepEqual(fromLibrary.draft.media.map((m) => [m.facts.widthPx, m.facts.heightPx]), [[800, 600]]);
    assert.notEqual((await ipc('library_list'))[0].usedAt, null, 'the use is recorded');

    // The assistant's contact shows in the block at the next poll.
    await page.getByRole('button', { name: 'Einstellungen' }).click();
    await page.getByRole('tab', { name: 'KI' }).click();
    await block.getByText(/^Zuletzt benutzt: /).waitFor({ timeout: 15000 });
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'velmari-settings-claude-chromium.png') });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
