// Highlighting of the song language, read as the compiler reads it: comments
// between ! and ! or * and *, console messages between $ and $, notes A-G with
// their length, sharp (#), flat (-) and dots, rests P and R, the commands
// V O L T K < > ?, and everything else skipped. Comments and messages may span
// lines; the state carries which one is open.
import { StreamLanguage } from '@codemirror/language';

const closer = { '!': '!', '*': '*', '$': '$' };

// Reads on to the end of the open comment or message, or of the line.
function readOpen(stream, state) {
  const kind = state.open === '$' ? 'string' : 'comment';
  const end = closer[state.open];
  while (!stream.eol()) {
    if (stream.next() === end) { state.open = null; break; }
  }
  return kind;
}

export const songLanguage = StreamLanguage.define({
  name: 'tarv-song',
  startState: () => ({ open: null }),
  copyState: (s) => ({ open: s.open }),
  token(stream, state) {
    if (state.open) return readOpen(stream, state);
    const c = stream.next();
    if (c in closer) { state.open = c; return readOpen(stream, state); }
    const u = c.toUpperCase();
    if ('ABCDEFG'.includes(u)) { stream.match(/^[#-]?[0-9]{0,4}[#-]?\.*/); return 'atom'; }
    if (u === 'P' || u === 'R') { stream.match(/^[0-9]{0,4}\.*/); return 'atom'; }
    if (u === 'V') { stream.match(/^[0-9]{0,4}/); return 'labelName'; }
    if ('OLTK'.includes(u)) { stream.match(/^[0-9]{0,4}/); return 'keyword'; }
    if (c === '<' || c === '>' || c === '?') return 'keyword';
    if (/[0-9]/.test(c)) { stream.match(/^[0-9]*/); return 'number'; }
    return null;
  },
});
