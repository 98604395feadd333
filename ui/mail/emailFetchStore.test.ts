import { beforeEach, describe, expect, it } from 'vitest';
import { useEmailFetchStore } from './emailFetchStore';
import type { EmailInfo } from './mailRecords';

const MAILS: EmailInfo[] = [
  {
    uid: 5,
    subject: 's',
    from: '',
    date: '',
    attachments: [
      { index: 1, filename: 'a.pdf', content_type: 'application/pdf', size: 10 },
      { index: 4, filename: 'b.png', content_type: 'image/png', size: 10 },
    ],
  },
  {
    uid: 9,
    subject: 't',
    from: '',
    date: '',
    attachments: [{ index: 2, filename: 'c.pdf', content_type: 'application/pdf', size: 10 }],
  },
];

const store = () => useEmailFetchStore.getState();

beforeEach(() => useEmailFetchStore.setState(useEmailFetchStore.getInitialState(), true));

describe('useEmailFetchStore', () => {
  it('starts empty and idle', () => {
    const s = store();
    expect(s.emails).toEqual([]);
    expect([...s.selectedKeys]).toEqual([]);
    expect([s.loading, s.recognizing, s.phase, s.progressCurrent, s.progressTotal, s.progressLabel]).toEqual([
      false,
      false,
      'idle',
      0,
      0,
      '',
    ]);
  });

  it('toggles keys in pick order, each time in a new set', () => {
    const seen = [store().selectedKeys];
    for (const key of ['9-2', '5-1', '5-4', '9-2']) {
      store().toggleSelect(key);
      seen.push(store().selectedKeys);
    }
    expect([...store().selectedKeys]).toEqual(['5-1', '5-4']);
    expect(new Set(seen).size).toBe(seen.length);
    store().toggleSelect('9-2');
    expect([...store().selectedKeys]).toEqual(['5-1', '5-4', '9-2']);
  });

  it('selects every listed attachment in list order, whatever was picked before', () => {
    store().setEmails(MAILS);
    store().toggleSelect('9-2');
    const before = store().selectedKeys;
    store().selectAll();
    expect([...store().selectedKeys]).toEqual(['5-1', '5-4', '9-2']);
    expect(store().selectedKeys).not.toBe(before);
  });

  it('empties the selection with a new list and with clearSelection', () => {
    store().setEmails(MAILS);
    store().selectAll();
    const before = store().selectedKeys;
    store().setEmails(MAILS.slice(1));
    expect(store().emails).toHaveLength(1);
    expect(store().selectedKeys.size).toBe(0);
    expect(store().selectedKeys).not.toBe(before);
    store().selectAll();
    const full = store().selectedKeys;
    store().clearSelection();
    expect(store().selectedKeys.size).toBe(0);
    expect(store().selectedKeys).not.toBe(full);
    expect(full.size).toBe(1);
  });

  it('sets and clears the progress together, and clear goes back to the start', () => {
    store().setProgress('downloading', 2, 3, 'x.pdf');
    expect([store().phase, store().progressCurrent, store().progressTotal, store().progressLabel]).toEqual([
      'downloading',
      2,
      3,
      'x.pdf',
    ]);
    store().clearProgress();
    expect([store().phase, store().progressCurrent, store().progressTotal, store().progressLabel]).toEqual([
      'idle',
      0,
      0,
      '',
    ]);
    store().setEmails(MAILS);
    store().selectAll();
    store().setLoading(true);
    store().setRecognizing(true);
    const keys = store().selectedKeys;
    store().clear();
    expect(store().emails).toEqual([]);
    expect(store().selectedKeys.size).toBe(0);
    expect(keys.size).toBe(3);
    expect([store().loading, store().recognizing]).toEqual([false, false]);
  });
});
