// The mail providers the user can choose from. The user never types a server
// address: each preset fixes the IMAP host and port, so the settings tab, the
// mail page and the daily collection all reach the same server.

export interface EmailProvider {
  /** Shown in the provider selects. */
  label: string;
  /** Kept in the setting `emailType`. */
  value: string;
  /** The provider's public IMAP server. */
  host: string;
  port: number;
}

export const EMAIL_PROVIDERS: readonly EmailProvider[] = Object.freeze(
  [
    { label: 'QQ邮箱', value: 'qq', host: 'imap.qq.com', port: 993 },
    { label: '163邮箱', value: '163', host: 'imap.163.com', port: 993 },
    { label: 'Gmail', value: 'gmail', host: 'imap.gmail.com', port: 993 },
    { label: 'Outlook', value: 'outlook', host: 'outlook.office365.com', port: 993 },
  ].map((p) => Object.freeze(p)),
);

/** Where the QQ authorisation code is made. */
export const QQ_WEBMAIL_HOST = 'mail.qq.com';

/** The first preset whose value is `emailType`; undefined for any other text, '' included. */
export function findProvider(emailType: string): EmailProvider | undefined {
  return EMAIL_PROVIDERS.find((p) => p.value === emailType);
}

/** What the provider selects show: the raw setting, or "qq" while it is empty. */
export function providerSelectValue(emailType: string): string {
  return emailType === '' ? 'qq' : emailType;
}

/**
 * Host and port of the mail commands. Without a preset the calls go to the
 * empty host, which the core refuses with its connection text.
 */
export function serverOf(emailType: string): { host: string; port: number } {
  const p = findProvider(emailType);
  return p ? { host: p.host, port: p.port } : { host: '', port: 993 };
}
