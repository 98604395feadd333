// Opens a link (http, https, mailto, tel) with the system's default handler.
export function open(_target: string): Promise<void> {
  throw new Error('shell service not wired yet');
}
