import { describe, expect, it } from 'vitest';
import dayjs from 'dayjs';
import { EMAIL_PROVIDERS, findProvider, providerSelectValue, serverOf } from './emailProviders';
import {
  allKeys,
  countNew,
  listingDayCount,
  parseExtraKeywords,
  resolveSelection,
  sizeInKb,
  splitKey,
  type EmailInfo,
} from './mailRecords';

const NOW = dayjs('2026-03-05T10:00:00');

function mail(uid: number, indexes: number[]): EmailInfo {
  return {
    uid,
    subject: `发票 ${uid}`,
    from: 'a@b.c',
    date: '',
    attachments: indexes.map((index) => ({
      index,
      filename: `f${uid}_${index}.pdf`,
      content_type: 'application/pdf',
      size: 1,
    })),
  };
}

describe('provider presets', () => {
  it('holds the four providers in order, each on port 993', () => {
    expect(EMAIL_PROVIDERS.map((p) => [p.label, p.value, p.port])).toEqual([
      ['QQ邮箱', 'qq', 993],
      ['163邮箱', '163', 993],
      ['Gmail', 'gmail', 993],
      ['Outlook', 'outlook', 993],
    ]);
    expect(EMAIL_PROVIDERS.map((p) => p.host)).toEqual([
      'imap.qq.com',
      'imap.163.com',
      'imap.gmail.com',
      'outlook.office365.com',
    ]);
    expect(Object.isFrozen(EMAIL_PROVIDERS) && Object.isFrozen(EMAIL_PROVIDERS[0])).toBe(true);
  });

  it.each([
    ['qq', 'imap.qq.com', 'qq'],
    ['gmail', 'imap.gmail.com', 'gmail'],
    ['', undefined, 'qq'],
    ['QQ', undefined, 'QQ'],
    ['yahoo', undefined, 'yahoo'],
  ])('emailType %j: preset host %j, select shows %j', (type, host, shown) => {
    expect(findProvider(type)?.host).toBe(host);
    expect(providerSelectValue(type)).toBe(shown);
    expect(serverOf(type)).toEqual({ host: host ?? '', port: 993 });
  });
});

describe('listing day count', () => {
  it.each([
    ['the default range', NOW.subtract(30, 'day'), 30],
    ['a start today', NOW.startOf('day'), 1],
    ['a start this very moment', NOW, 1],
    ['a start in the future', NOW.add(3, 'day'), 1],
    ['a cleared range', null, 30],
    ['2.9 days back', NOW.subtract(2.9 * 24 * 60, 'minute'), 2],
    ['one day less a second', NOW.subtract(1, 'day').add(1, 'second'), 1],
    ['400 days back', NOW.subtract(400, 'day'), 400],
  ])('%s gives %d', (_, start, days) => {
    expect(listingDayCount(start, NOW)).toBe(days);
  });
});

describe('extra keywords', () => {
  it.each([
    ['Rechnung，Faktura, bill', ['rechnung', 'faktura', 'bill']],
    [' ,，  , ', null],
    ['', null],
    ['ÄRGER\tQuittung\n收据', ['ärger', 'quittung', '收据']],
    ['a,,b，，c', ['a', 'b', 'c']],
  ])('%j gives %j', (text, words) => {
    expect(parseExtraKeywords(text)).toEqual(words);
  });
});

describe('attachment keys', () => {
  it('names, counts and resolves attachments in list order', () => {
    const emails = [mail(7, [1, 3]), mail(12, [0])];
    expect(allKeys(emails)).toEqual(['7-1', '7-3', '12-0']);
    expect(splitKey('4021-2')).toEqual({ uid: 4021, index: 2 });
    expect(countNew(emails, new Set(['7-3', '99-0']))).toBe(2);
    // Selection order rules; keys whose mail or part left the list drop out.
    const pairs = resolveSelection(['12-0', '8-1', '7-3', '7-2'], emails);
    expect(pairs.map((p) => `${p.uid}:${p.attachment.filename}`)).toEqual(['12:f12_0.pdf', '7:f7_3.pdf']);
    expect(resolveSelection(['8-1'], emails)).toEqual([]);
  });

  it.each([
    [1536, 2],
    [400, 0],
    [512, 1],
    [102400, 100],
  ])('%d bytes show as %d KB', (bytes, kb) => {
    expect(sizeInKb(bytes)).toBe(kb);
  });
});
