// The assistant panel: the conversation of the page life, drawn into the frame's assistant slot.
// Answers are drawn as React elements over text nodes; nothing from the cloud is read as HTML.
import { Check, Loader2, Send } from 'lucide-react';
import { Fragment, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { PanelSlot } from '@/app/frame-context';
import { Button } from '@/components/ui/button';
import { useCloudReach } from '@/lib/backend/status';
import { useT } from '@/lib/i18n/provider';
import { clearConversation, sendMessage, setContext, snapshot, subscribe } from './conversation';
import { contextOf, readChart, splitContent, starterKeys, textBlocks, TOOL_LABELS, type ChartSpec, type Inline, type Message } from './model';

const COLOURS = ['#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#8b5cf6'];

function InlineText({ parts }: { parts: Inline[] }) {
  return (
    <>
      {parts.map((p, i) => (p.kind === 'bold' ? <strong key={i}>{p.text}</strong> : p.kind === 'code' ? <code key={i}>{p.text}</code> : <Fragment key={i}>{p.text}</Fragment>))}
    </>
  );
}

function Chart({ spec }: { spec: ChartSpec }) {
  const w = 320;
  const h = 200;
  const all = spec.series.flatMap((s) => s.y.filter(Number.isFinite));
  const lo = Math.min(0, ...all);
  const hi = Math.max(lo + 1, ...all);
  const n = Math.max(1, ...spec.series.map((s) => s.y.length));
  const x = (i: number) => 30 + (i + 0.5) * ((w - 40) / n);
  const y = (v: number) => h - 20 - ((v - lo) / (hi - lo)) * (h - 40);
  return (
    <figure className="assistant-chart">
      {spec.title ? <figcaption className="mono">{spec.title}</figcaption> : null}
      {spec.series.length > 1 ? (
        <div className="assistant-legend mono">
          {spec.series.map((s, i) => (
            <span key={i} style={{ color: COLOURS[i % COLOURS.length] }}>
              {s.name}
            </span>
          ))}
        </div>
      ) : null}
      <svg viewBox={`0 0 ${w} ${h}`} height={200} width="100%" role="img" aria-label={spec.title}>
        {spec.series.map((s, si) => {
          const colour = COLOURS[si % COLOURS.length]!;
          if (spec.type === 'bar') {
            const bw = (w - 40) / n / Math.max(1, spec.series.length);
            return s.y.map((v, i) =>
              Number.isFinite(v) ? <rect key={`${si}-${i}`} x={x(i) - ((w - 40) / n) / 2 + si * bw} y={Math.min(y(v), y(0))} width={bw * 0.9} height={Math.abs(y(0) - y(v))} fill={colour} /> : null,
            );
          }
          const points = s.y.map((v, i) => (Number.isFinite(v) ? `${x(i)},${y(v)}` : null)).filter((p) => p !== null);
          return (
            <g key={si}>
              <polyline points={points.join(' ')} fill="none" stroke={colour} strokeWidth={2} />
              {s.y.map((v, i) => (Number.isFinite(v) ? <circle key={i} cx={x(i)} cy={y(v)} r={2} fill={colour} /> : null))}
            </g>
          );
        })}
      </svg>
      {spec.xaxis || spec.yaxis ? <div className="assistant-axes mono muted">{[spec.yaxis, spec.xaxis].filter(Boolean).join(' · ')}</div> : null}
    </figure>
  );
}

export function AnswerText({ content }: { content: string }) {
  const out: ReactNode[] = [];
  splitContent(content).forEach((part, pi) => {
    if (part.kind === 'chart') {
      const spec = readChart(part.source);
      out.push(spec ? <Chart key={pi} spec={spec} /> : <pre key={pi}>{part.source}</pre>);
      return;
    }
    textBlocks(part.text).forEach((b, bi) => {
      const key = `${pi}-${bi}`;
      if (b.kind === 'spacer') out.push(<div key={key} className="assistant-spacer" />);
      else if (b.kind === 'paragraph')
        out.push(
          <p key={key}>
            <InlineText parts={b.inline} />
          </p>,
        );
      else if (b.kind === 'row')
        out.push(
          <p key={key}>
            <InlineText parts={b.cells.flatMap((c, i) => (i === 0 ? c : [{ kind: 'plain' as const, text: ' | ' }, ...c]))} />
          </p>,
        );
      else
        out.push(
          <table key={key} className="assistant-table">
            <thead>
              <tr>
                {b.head.map((c, i) => (
                  <th key={i} style={{ textAlign: b.align[i] ?? 'left' }}>
                    <InlineText parts={c} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((r, ri) => (
                <tr key={ri}>
                  {r.map((c, i) => (
                    <td key={i} style={{ textAlign: b.align[i] ?? 'left' }}>
                      <InlineText parts={c} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>,
        );
    });
  });
  return <div className="assistant-answer selectable">{out}</div>;
}

function MessageView({ m }: { m: Message }) {
  const t = useT('desktop.assistantChat');
  if (m.role === 'user') return <div className="assistant-message assistant-user selectable">{m.content}</div>;
  return (
    <div className="assistant-message assistant-reply" data-streaming={m.streaming ? 'true' : 'false'}>
      {m.tools.map((tool, i) => (
        <div key={i} className="assistant-tool muted">
          {tool.pending ? <Loader2 size={12} className="spin" aria-hidden /> : <Check size={12} aria-hidden />}
          <span>{tool.summary ?? (TOOL_LABELS[tool.name] ? t(`tools.${TOOL_LABELS[tool.name]}`) : tool.name)}</span>
        </div>
      ))}
      {m.content === '' && m.streaming ? <span className="muted">{t('thinking')}</span> : <AnswerText content={m.content} />}
    </div>
  );
}

export function AssistantPanel({ path }: { path: string }) {
  const t = useT('desktop.assistantChat');
  const state = useSyncExternalStore(subscribe, snapshot);
  const reach = useCloudReach();
  const [text, setText] = useState('');
  const list = useRef<HTMLDivElement | null>(null);
  const input = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => setContext(contextOf(path)), [path]);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state.messages]);
  const grow = () => {
    const el = input.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(120, el.scrollHeight)}px`;
  };
  const send = (q: string) => {
    if (q.trim() === '' || state.loading) return;
    sendMessage(q);
    setText('');
    requestAnimationFrame(grow);
  };
  if (reach === 'signed_out') {
    const [before, after] = t('signIn').split('{cloud}');
    return (
      <PanelSlot id="assistant">
        <p className="assistant-signin">
          {before}
          <a href="#/cloud">{t('cloud')}</a>
          {after}
        </p>
      </PanelSlot>
    );
  }
  const ctx = state.context;
  return (
    <PanelSlot id="assistant">
      <div className="assistant-panel">
        <div className="assistant-context muted">
          {t('context')}
          {ctx?.session_id ? t('contextSession', { id: ctx.session_id.slice(0, 8) }) : ctx?.track_id ? t('contextTrack', { id: ctx.track_id.slice(0, 8) }) : null}
          {state.messages.length > 0 ? (
            <Button size="sm" variant="ghost" className="assistant-clear" onClick={clearConversation}>
              {t('clear')}
            </Button>
          ) : null}
        </div>
        <div className="assistant-messages" ref={list} aria-live="polite">
          {state.messages.length === 0 ? (
            <div className="assistant-starters">
              <p className="muted">{t('tryAsking')}</p>
              {starterKeys(ctx).map((k) => (
                <button key={k} type="button" className="assistant-starter" onClick={() => send(t(`starters.${k}`))}>
                  {t(`starters.${k}`)}
                </button>
              ))}
            </div>
          ) : (
            state.messages.map((m) => <MessageView key={m.id} m={m} />)
          )}
        </div>
        <div className="assistant-input">
          <textarea
            ref={input}
            rows={1}
            value={text}
            placeholder={t('placeholder')}
            aria-label={t('placeholder')}
            onChange={(e) => {
              setText(e.target.value);
              grow();
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                send(text);
              }
            }}
          />
          <Button size="sm" aria-label={t('send')} disabled={text.trim() === '' || state.loading} onClick={() => send(text)}>
            <Send size={14} aria-hidden />
          </Button>
        </div>
      </div>
    </PanelSlot>
  );
}
