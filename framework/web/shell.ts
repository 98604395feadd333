// Opens a link (http, https, mailto, tel) with the system's default handler.
// Anything else is refused by the shell's open setting.
import { callService } from './bridge';

export async function open(target: string): Promise<void> {
  await callService<null>('shell', 'open', { path: target });
}
