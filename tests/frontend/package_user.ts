// A front end that installed the kit's packed file and imports it by the package's name: its types
// come with it, through the manifest's `exports` and `types`.
import { openUrl, QenError, type QenKitErrorCode } from '@tavu/qen-kit';
import type { QenApi } from '@tavu/qen-kit/qen-desktop';

export async function open(address: string): Promise<QenKitErrorCode | null> {
  const api: QenApi | undefined = window.qen;
  if (api) await api.invoke('open_url', { url: address });
  return openUrl(address).then(
    () => null,
    (error: unknown) => (error instanceof QenError ? error.code : 'failed'),
  );
}
