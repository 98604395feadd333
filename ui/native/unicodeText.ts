// White space as the recognition code understands it: everything JavaScript's
// \s covers (line breaks, the ideographic space U+3000, the byte-order mark)
// plus NEXT LINE (U+0085), which Unicode counts as white space but \s does not.
// Kept as a character test rather than a trimming regex so that long runs of
// white space inside an answer cannot make trimming quadratic.

const WHITE = /[\s\u0085]/;

export function isUnicodeWhiteSpace(ch: string): boolean {
  return WHITE.test(ch);
}

/** The text without white space at either end. */
export function trimUnicode(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && WHITE.test(text[start])) start++;
  while (end > start && WHITE.test(text[end - 1])) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}
