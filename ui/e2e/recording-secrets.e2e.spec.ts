// Secrets typed into a recorded SSH terminal, at the real prompts of the programs that ask
// for them (OpenSSL, sudo, ssh-keygen, ssh with PAM's OATH module behind a second sshd) and at
// a hidden read whose prompt nothing recognises: none of them reaches the recording (the
// remote does not echo them), and at the recognised prompts none reaches the command history
// either; the commands typed around them are recorded.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { invoke } from './fixtures';
import type { ServedCore } from './harness';
import { loginUser, openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { Sshd } from './sshd';
import { paneText } from './terminalPage';

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let oath: Sshd;
let core: ServedCore;
let page: Page;

const OATH_SECRET = '3132333435363738393031323334353637383930';

test.beforeAll(async ({ browser }) => {
  rig = await startRig(browser);
  ({ core, page } = rig);
  // A second sshd asking for the password and a one-time password (PAM's OATH module).
  oath = new Sshd();
  writeFileSync(
    join(oath.dir, 'pam-sshd.in'),
    'auth required pam_unix.so\n' +
      `auth required pam_oath.so usersfile=${join(oath.dir, 'users.oath')} window=4 digits=6\n` +
      'account required pam_permit.so\nsession required pam_permit.so\npassword required pam_deny.so\n',
  );
  writeFileSync(join(oath.dir, 'users.oath'), `HOTP/T30/6 ${loginUser} - ${OATH_SECRET}\n`);
  await oath.start(['-o', 'PasswordAuthentication=no', '-o', 'AuthenticationMethods=keyboard-interactive']);
});
test.afterAll(async () => {
  await rig?.stop();
  oath?.stop();
});

/** Types a line and waits until `expected` (the prompt or the result) shows in the pane. */
async function type(pane: Locator, text: string, expected: RegExp) {
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(pane), { timeout: 20_000 }).toMatch(expected);
}

async function toggleRecording(name: RegExp) {
  await page.getByTestId('recording-menu').click();
  await page.getByRole('button', { name }).click();
}

test('secrets at real prompts and at a hidden read stay out of the recording and the history', async () => {
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  const hostId = await seedHost(page, rig.sshd);
  await openHostTab(page, hostId, { trustKey: true });
  const pane = page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');
  await expect.poll(() => paneText(pane), { timeout: 20_000 }).toMatch(/[$#] $/m);
  await pane.locator('.xterm-screen').click();
  await type(
    pane,
    'cd "$(mktemp -d)" && openssl genpkey -algorithm ed25519 -aes256 -pass pass:pp -out k.pem && ssh-keygen -q -t ed25519 -N kk -f idk && echo ready-$((6*7))',
    /^ready-42$/m,
  );

  await toggleRecording(/^Record$/);
  await pane.locator('.xterm-screen').click();
  const secrets = ['ossl-secret-1', 'sudo-secret-2', 'kg-secret-3', 'oath-pw-4', 'oath-code-5', 'hidden-colour-6'];
  await type(pane, 'openssl pkey -in k.pem -noout; echo done-openssl', /Enter pass phrase for k\.pem:\s*$/);
  await type(pane, secrets[0], /^done-openssl$/m);
  await type(pane, "su -P nobody -s /bin/sh -c 'sudo -k true'; echo done-sudo", /\[sudo\] password for nobody:\s*$/);
  await type(pane, secrets[1], /Sorry, try again\.\s*\n.*\[sudo\] password for nobody:\s*$/);
  await page.keyboard.press('Control+c');
  await expect.poll(() => paneText(pane), { timeout: 20_000 }).toMatch(/^done-sudo$/m);
  await type(pane, 'ssh-keygen -y -f idk; echo done-keygen', /Enter passphrase( for "idk")?:\s*$/);
  await type(pane, secrets[2], /^done-keygen$/m);
  await type(
    pane,
    `ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o NumberOfPasswordPrompts=1 -p ${oath.port} ${loginUser}@127.0.0.1 true; echo done-oath`,
    /Password:\s*$/,
  );
  await type(pane, secrets[3], /One-time password \(OATH\) for `[^']+':\s*$/);
  await type(pane, secrets[4], /^done-oath$/m);
  // A hidden read with a prompt nothing knows: only the echo tells.
  await type(pane, "read -s -p 'Favourite colour? ' c; echo; echo done-read-${#c}", /Favourite colour\? \s*$/);
  await type(pane, secrets[5], /^done-read-15$/m);
  await toggleRecording(/^Stop Recording$/);

  await expect.poll(async () => (await invoke<string[]>(page, 'list_recordings')).length, { timeout: 15_000 }).toBe(1);
  const [file] = await invoke<string[]>(page, 'list_recordings');
  const recording = JSON.parse(await invoke<string>(page, 'load_recording', { id: file.replace(/\.json$/, '') })) as {
    events: Array<{ type: string; data: string }>;
  };
  const typed = recording.events.filter((e) => e.type === 'i').map((e) => e.data).join('');
  const everything = recording.events.map((e) => e.data).join('');
  for (const secret of secrets) expect(everything, secret).not.toContain(secret);
  expect(typed).toContain('openssl pkey -in k.pem -noout; echo done-openssl');
  expect(typed).toContain("read -s -p 'Favourite colour? ' c");
  // The recognised prompts kept their answers out of the command history too.
  const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
  for (const secret of secrets.slice(0, 5)) expect(stored, secret).not.toContain(secret);
  expect(stored).toContain('echo done-keygen');
});
