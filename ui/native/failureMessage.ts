/** The message of a failure: an error's own, or the value as text (command rejections are texts). */
export function failureMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
