// Calls that must not compile: the type check runs tsc on this file and passes only when every
// line marked "must not compile" is an error, and no other line is. (In example.ts the same kind
// of line is marked @ts-expect-error; here the failure itself is what is checked.)
import * as kit from '../../js/qen.mjs';

export async function wrong(): Promise<void> {
  await window.qen.invoke('web_apps_kept'); // must not compile
  if (!window.qen) return;
  await window.qen.invoke('open_url', { link: 'https://example.org/' }); // must not compile
  await window.qen.invoke('open_url'); // must not compile
  await window.qen.invoke('no_such_command', {}); // must not compile
  await window.qen.invoke('web_app_place', { id: 'viewer', url: 'dezara://viewer/', bounds: [0, 0] }); // must not compile
  await window.qen.listen('no-such-event', () => {}); // must not compile
  const ids: number[] = await kit.webAppsKept(); // must not compile
  void ids;
}
