// The viewer's screens by name, for an address per screen (?at=): the keys that reach each one
// from the start, and which one the screen shows now, told from its text at each key wait.

const pageEntries = { rules: 3, credits: 4, goodbye: 5 };
export const ScreenNames = 'title, menu:1 to menu:5, poem:1:1 to poem:2:3, rules, credits, goodbye or malfunction';

// The key script that reaches the screen `at` names (in the key script's own language), or null
// for no such screen.
export function screenKeys(at) {
  const downs = (entry) => ' Down'.repeat(entry - 1);
  let match;
  if (at === 'title')
    return '';
  if ((match = /^menu:([1-5])$/.exec(at)))
    return `Space${downs(Number(match[1]))}`;
  if ((match = /^poem:([12]):([123])$/.exec(at)))
    return `Space${downs(Number(match[1]))} Enter${' a'.repeat(Number(match[2]) - 1)}`;
  if (Object.hasOwn(pageEntries, at))
    return `Space${downs(pageEntries[at])} Enter`;
  if (at === 'malfunction')
    return 'Space Esc';
  return null;
}

// The name of the screen whose rows (one a line) the machine read at a key wait, given what it
// said of them and the name of the screen before; '' for one no address names. A poem's later
// blocks hold no heading, so they are known by the block before.
export function screenShown(rows, spoken, before) {
  if (rows.includes('Lay Thy Finger'))
    return 'title';
  const mark = /, ([1-5]) of 5\s*$/.exec(spoken);
  if (mark && rows.includes('ABANDON LiFE'))
    return `menu:${mark[1]}`;
  if (rows.includes('\u2219Flight\u2219of\u2219Integrity\u2219'))
    return 'poem:1:1';
  if (rows.includes('\u2219Emerging\u2219'))
    return 'poem:2:1';
  const poem = /^poem:([12]):([12])$/.exec(before);
  if (poem)
    return `poem:${poem[1]}:${Number(poem[2]) + 1}`;
  if (rows.includes('SYSTEM MALFUNCTiON'))
    return 'malfunction';
  if (rows.includes('Code: JaK ZoT'))
    return 'credits';
  if (rows.includes('AMONGST  THEE'))
    return 'rules';
  if (rows.includes('[DUSiK TRiAL]'))
    return 'goodbye';
  return '';
}
