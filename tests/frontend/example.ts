// A front end as a QEN server would write it, type-checked against the developer kit. The lines
// marked @ts-expect-error must stay errors: the kit's types refuse what the commands refuse.
import * as qen from '../../js/qen.mjs';

async function signIn(): Promise<string | null> {
  const stop = await qen.onBrowserSignIn(({ to, token, error }) => {
    if (token !== null) console.log(`signed in for ${to}`);
    else console.warn(error ?? 'no token');
  });
  await qen.signInInBrowser('https://docs.example.org/api/auth/mobile/start?lang=de');
  await stop();
  return null;
}

async function showViewer(): Promise<void> {
  const kept: string[] = await qen.webAppsKept();
  if (!kept.includes('viewer')) {
    const files = await qen.installWebApp('viewer', 'https://docs.example.org/apps/viewer/');
    if (files) console.log(files.version, files.start ?? 'index.html', files.files.length);
  }
  const manifest = await qen.webAppFiles('viewer');
  if (manifest === null) return;
  await qen.webAppPlace('viewer', 'dezara://viewer/index.html', { x: 0, y: 48, width: 800, height: 600 });
  await qen.webAppPlace('viewer', 'dezara://viewer/index.html');
  await qen.webAppClose('viewer');
  await qen.forgetWebApp('viewer');
}

async function openReport(response: Response): Promise<void> {
  try {
    await qen.openDocument(await response.arrayBuffer(), { id: 'd-17', version: '3', fileName: 'Bericht März.pdf' });
  } catch (text) {
    console.warn(text);
  }
  await qen.openDocument(new Blob(['x']), { id: 'd-18', version: '1', fileName: 'a.txt' });
  // A front end switches on the code; the text stays a detail.
  try {
    await qen.openDocument(new Uint8Array([1]), { id: 'd-19', version: '1', fileName: 'b.pdf' });
  } catch (error) {
    if (error instanceof qen.QenError && error.code === 'no-app') console.warn('no application', error.message);
    else console.warn(String(error));
  }
  await window.qen?.call('open_url', { url: 'https://example.org/' }).catch((e: unknown) => console.warn(e));
}

async function elsewhere(): Promise<void> {
  // Outside the desktop app every function rejects (never throws), so a catch covers both.
  qen.openUrl('mailto:team@example.org').catch((error: unknown) => {
    if (error instanceof qen.QenError && error.code === 'not-in-desktop-app') console.warn('only in the desktop app');
    else console.warn('no mail program', String(error));
  });
  await qen.chooseServer();
  // The page-side API itself, typed per command; a plain browser has none.
  if (!window.qen) return;
  const kept: string[] = await window.qen.invoke('web_apps_kept');
  await window.qen.invoke('open_url', { url: 'https://example.org/' });
  await window.qen.invoke('web_app_place', { id: kept[0] ?? 'viewer', url: 'dezara://viewer/', bounds: null });
  await window.qen.invoke('open_document', new Uint8Array([1]), { headers: { 'x-qen-document': 'd' } });
}

async function misuse(): Promise<void> {
  // @ts-expect-error: an app id is a string
  await qen.webAppFiles(7);
  // @ts-expect-error: bounds have four numbers
  await qen.webAppPlace('viewer', 'dezara://viewer/', { x: 0, y: 0 });
  // @ts-expect-error: a document needs its id, version and file name
  await qen.openDocument(new ArrayBuffer(1), { id: 'd' });
  // @ts-expect-error: the reply of web_apps_kept is a list of ids
  const n: number = await qen.webAppsKept();
  void n;
  if (!window.qen) return;
  // @ts-expect-error: open_url's argument is `url`
  await window.qen.invoke('open_url', { link: 'https://example.org/' });
  // @ts-expect-error: there is no such command
  await window.qen.invoke('open', { url: 'https://example.org/' });
  // @ts-expect-error: there is no such code
  void new qen.QenError('x', 'no-such-code');
}

export { signIn, showViewer, openReport, elsewhere, misuse };
