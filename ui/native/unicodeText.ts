// White space as Unicode defines it (the White_Space property): the ASCII
// controls TAB to CR, SPACE, NEXT LINE, NO-BREAK SPACE, OGHAM SPACE MARK, the
// spaces EN QUAD to HAIR SPACE, the line and paragraph separators, NARROW
// NO-BREAK SPACE, MEDIUM MATHEMATICAL SPACE and the ideographic space. Not the
// byte-order mark U+FEFF nor ZERO WIDTH SPACE U+200B, which JavaScript's \s
// and some editors treat as blanks: a text made of a byte-order mark and nine
// characters has ten. Kept as a character test rather than a trimming regex so
// that long runs of white space inside an answer cannot make trimming
// quadratic.

const WHITE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;

export function isUnicodeWhiteSpace(ch: string): boolean {
  return WHITE.test(ch);
}

/** The text without the characters `isWhite` holds for at either end; by default Unicode white space. */
export function trimUnicode(text: string, isWhite: (ch: string) => boolean = isUnicodeWhiteSpace): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhite(text[start])) start++;
  while (end > start && isWhite(text[end - 1])) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}
