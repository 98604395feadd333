// Layout shared by the ledger and VAT pages, so that both hold up alike from
// a wide window down to the window's smallest size.
import type { CSSProperties } from 'react';

// The title on the left and the page's controls on the right; in a window too
// narrow for both on one line the controls move below the title.
export const HEADER_ROW: CSSProperties = {
  display: 'flex',
  flexWrap: 'wrap',
  justifyContent: 'space-between',
  alignItems: 'center',
  gap: '8px 16px',
};

// At the window's default size a card of a row of statistics is barely wider
// than a figure like "¥-99,999,999.99" at the statistic's usual 24 px. The
// card's body is an inline-size container, and the figure's size follows its
// width (about 8.6 em for the widest figure, sign and currency included, at
// most the usual 24 px); it never wraps: a figure split over two lines is
// misread.
export const STATISTIC_CARD_BODY: CSSProperties = { containerType: 'inline-size' };
export const STATISTIC_FIGURE: CSSProperties = { fontSize: 'min(24px, calc(100cqi / 8.6))', whiteSpace: 'nowrap' };
