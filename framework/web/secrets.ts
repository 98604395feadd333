// The protected credential storage (Secret Service), entries named by the
// application identifier and a key. A locked keyring or a missing Secret
// Service rejects with a text that says so; an absent entry answers null.
import { callService } from './bridge';

export function getSecret(key: string): Promise<string | null> {
  return callService<string | null>('secrets', 'get', { key });
}
export async function setSecret(key: string, value: string): Promise<void> {
  await callService<null>('secrets', 'set', { key, value });
}
export async function deleteSecret(key: string): Promise<void> {
  await callService<null>('secrets', 'delete', { key });
}
