// The protected credential storage (Secret Service), entries named by the
// application identifier and a key.
export function getSecret(_key: string): Promise<string | null> {
  throw new Error('credential service not wired yet');
}
export function setSecret(_key: string, _value: string): Promise<void> {
  throw new Error('credential service not wired yet');
}
export function deleteSecret(_key: string): Promise<void> {
  throw new Error('credential service not wired yet');
}
