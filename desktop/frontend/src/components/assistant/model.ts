// The assistant conversation as data: the page context of a path, how stream events are merged
// into the answer, and how an answer's text is cut into blocks that the panel draws as elements.
// Nothing here produces HTML: the answer comes from the cloud and is drawn as text only.
import type { PageContext } from '@/lib/backend/assistant-transport';

export interface ToolCall {
  name: string;
  pending: boolean;
  summary: string | null;
}

export interface Message {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  tools: ToolCall[];
  streaming: boolean;
}

const ID = '[0-9a-f-]{36}';
const SESSION = new RegExp(`^/sessions/(${ID})$`);
const LAP = new RegExp(`^/sessions/(${ID})/laps/(${ID})$`);
const TRACK = new RegExp(`^/tracks/(${ID})(?:$|/)`);

export function contextOf(path: string): PageContext | null {
  let m = LAP.exec(path);
  if (m) return { session_id: m[1]!, lap_id: m[2]! };
  m = SESSION.exec(path);
  if (m) return { session_id: m[1]! };
  m = TRACK.exec(path);
  if (m) return { track_id: m[1]! };
  return null;
}

// What the panel's "Context:" line names: the session (also of a lap) or the track, by the
// first 8 characters of its id; nothing on other screens.
export function contextLine(context: PageContext | null): { kind: 'session' | 'track'; id: string } | null {
  if (context?.session_id) return { kind: 'session', id: context.session_id.slice(0, 8) };
  if (context?.track_id) return { kind: 'track', id: context.track_id.slice(0, 8) };
  return null;
}

// One stream event into the answer being written; `done` tells that the answer is over.
export function mergeEvent(message: Message, event: unknown): { message: Message; done: boolean } {
  if (!event || typeof event !== 'object') return { message, done: false };
  const e = event as Record<string, unknown>;
  switch (e.type) {
    case 'text':
      return { message: { ...message, content: message.content + (typeof e.text === 'string' ? e.text : '') }, done: false };
    case 'tool_call':
      if (typeof e.name !== 'string') return { message, done: false };
      return { message: { ...message, tools: [...message.tools, { name: e.name, pending: true, summary: null }] }, done: false };
    case 'tool_result': {
      const i = message.tools.findIndex((t) => t.pending && t.name === e.name);
      if (i < 0) return { message, done: false };
      const tools = message.tools.slice();
      tools[i] = { name: tools[i]!.name, pending: false, summary: typeof e.summary === 'string' ? e.summary : null };
      return { message: { ...message, tools }, done: false };
    }
    case 'done':
      return { message: { ...message, streaming: false }, done: true };
    case 'error':
      return { message: { ...message, content: message.content === '' ? `Error: ${String(e.message ?? '')}` : message.content, streaming: false }, done: true };
    default:
      return { message, done: false };
  }
}

export type Part = { kind: 'text'; text: string } | { kind: 'chart'; source: string };

const FENCE = '```';

// Chart blocks are a fence with the word chart, up to the next fence.
export function splitContent(content: string): Part[] {
  const parts: Part[] = [];
  let rest = content;
  for (;;) {
    const open = rest.indexOf(`${FENCE}chart`);
    if (open < 0) break;
    const body = rest.indexOf('\n', open);
    const close = body < 0 ? -1 : rest.indexOf(FENCE, body + 1);
    if (close < 0) break;
    if (open > 0) parts.push({ kind: 'text', text: rest.slice(0, open) });
    parts.push({ kind: 'chart', source: rest.slice(body + 1, close).trim() });
    rest = rest.slice(close + FENCE.length);
  }
  if (rest !== '') parts.push({ kind: 'text', text: rest });
  return parts;
}

export type Align = 'left' | 'center' | 'right';
export type Inline = { kind: 'plain' | 'bold' | 'code'; text: string };
export type Block =
  | { kind: 'table'; align: Align[]; head: Inline[][]; rows: Inline[][][] }
  | { kind: 'spacer' }
  | { kind: 'paragraph'; inline: Inline[] }
  | { kind: 'row'; cells: Inline[][] };

// Bold between double asterisks, code between single backquotes; an unclosed mark stays text.
export function inlineParts(line: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  while (i < line.length) {
    if (line.startsWith('**', i)) {
      const end = line.indexOf('**', i + 2);
      if (end > i + 2) {
        if (plain) out.push({ kind: 'plain', text: plain });
        plain = '';
        out.push({ kind: 'bold', text: line.slice(i + 2, end) });
        i = end + 2;
        continue;
      }
    } else if (line[i] === '`') {
      const end = line.indexOf('`', i + 1);
      if (end > i + 1) {
        if (plain) out.push({ kind: 'plain', text: plain });
        plain = '';
        out.push({ kind: 'code', text: line.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    plain += line[i];
    i += 1;
  }
  if (plain) out.push({ kind: 'plain', text: plain });
  return out;
}

function isRow(line: string): boolean {
  const t = line.trim();
  return t.length >= 2 && t.startsWith('|') && t.endsWith('|');
}

function cellsOf(line: string): string[] {
  return line.trim().slice(1, -1).split('|').map((c) => c.trim());
}

function isAlignRow(cells: string[]): boolean {
  return cells.length > 0 && cells.every((c) => /^[-: ]*$/.test(c) && c.includes('-'));
}

function alignOf(cell: string): Align {
  if (cell.startsWith(':') && cell.endsWith(':') && cell.length > 1) return 'center';
  if (cell.endsWith(':')) return 'right';
  return 'left';
}

export function textBlocks(text: string): Block[] {
  const lines = text.split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (isRow(line)) {
      const next = lines[i + 1];
      if (next !== undefined && isRow(next) && isAlignRow(cellsOf(next))) {
        const align = cellsOf(next).map(alignOf);
        const head = cellsOf(line).map(inlineParts);
        const rows: Inline[][][] = [];
        i += 2;
        while (i < lines.length && isRow(lines[i]!)) {
          rows.push(cellsOf(lines[i]!).map(inlineParts));
          i += 1;
        }
        blocks.push({ kind: 'table', align, head, rows });
        continue;
      }
      blocks.push({ kind: 'row', cells: cellsOf(line).map(inlineParts) });
      i += 1;
      continue;
    }
    if (line.trim() === '') blocks.push({ kind: 'spacer' });
    else blocks.push({ kind: 'paragraph', inline: inlineParts(line) });
    i += 1;
  }
  return blocks;
}

export interface ChartSpec {
  type: string;
  title: string;
  xaxis: string;
  yaxis: string;
  series: { x: (string | number)[]; y: number[]; name: string }[];
}

export function readChart(source: string): ChartSpec | null {
  let v: unknown;
  try {
    v = JSON.parse(source);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const str = (x: unknown) => (typeof x === 'string' ? x : '');
  const series = (Array.isArray(o.series) ? o.series : []).flatMap((s) => {
    if (!s || typeof s !== 'object') return [];
    const r = s as Record<string, unknown>;
    const x = Array.isArray(r.x) ? r.x.filter((e): e is string | number => typeof e === 'string' || typeof e === 'number') : [];
    const y = Array.isArray(r.y) ? r.y.map((e) => (typeof e === 'number' ? e : Number.NaN)) : [];
    return [{ x, y, name: str(r.name) }];
  });
  return { type: str(o.type), title: str(o.title), xaxis: str(o.xaxis), yaxis: str(o.yaxis), series };
}

export const TOOL_LABELS: Record<string, string> = {
  list_sessions: 'listSessions',
  get_session_detail: 'getSessionDetail',
  get_channel_trends: 'getChannelTrends',
  query_telemetry: 'queryTelemetry',
  get_sector_data: 'getSectorData',
  get_kart_profile: 'getKartProfile',
};

export function starterKeys(context: PageContext | null, demo = false): string[] {
  if (demo) return ['demo1', 'demo2', 'demo3'];
  if (context?.lap_id) return ['lap1', 'lap2', 'lap3'];
  if (context?.session_id) return ['session1', 'session2', 'session3', 'session4'];
  return ['any1', 'any2', 'any3', 'any4'];
}
