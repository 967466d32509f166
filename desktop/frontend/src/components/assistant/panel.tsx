// The assistant panel: the conversation of the page life, drawn into the frame's assistant slot.
// Answers are drawn as React elements over text nodes; nothing from the cloud is read as HTML.
import { Check, Loader2, Send } from 'lucide-react';
import { Fragment, useEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { PanelSlot } from '@/frame/frame-context';
import { Button } from '@/components/ui/button';
import { useCloudReach } from '@/lib/backend/status';
import { useFormats, useLanguage, useT } from '@/lib/i18n/provider';
import { CHART_WIDTH, hoverPoints, layoutChart, valueText, type Point } from './chart';
import { useElementWidth } from '@/lib/element-width';
import { sendMessage, setContext, snapshot, subscribe } from './conversation';
import { storedTutorial } from '@/frame/page-settings';
import { contextLine, contextOf, readChart, splitContent, starterKeys, textBlocks, TOOL_LABELS, type ChartSpec, type Inline, type Message } from './model';

const COLOURS = ['#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#8b5cf6'];

function InlineText({ parts }: { parts: Inline[] }) {
  return (
    <>
      {parts.map((p, i) => (p.kind === 'bold' ? <strong key={i}>{p.text}</strong> : p.kind === 'code' ? <code key={i}>{p.text}</code> : <Fragment key={i}>{p.text}</Fragment>))}
    </>
  );
}

function Chart({ spec }: { spec: ChartSpec }) {
  const formats = useFormats();
  const language = useLanguage();
  // Laid out at the width of its column, so that its texts keep their size and stay inside.
  const [areaRef, areaWidth] = useElementWidth(CHART_WIDTH);
  const drawWidth = Math.max(160, Math.round(areaWidth) || CHART_WIDTH);
  const layout = useMemo(() => layoutChart(spec, { ...formats, language }, drawWidth), [spec, formats, language, drawWidth]);
  const [hover, setHover] = useState<Point[]>([]);
  const { plot, width: w, height: h } = layout;
  const bar = spec.type === 'bar';
  const onMove = (e: ReactPointerEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width <= 0) return;
    setHover(hoverPoints(layout, ((e.clientX - box.left) / box.width) * w));
  };
  const at = hover[0];
  return (
    <figure className="assistant-chart">
      {spec.title ? <figcaption className="mono">{spec.title}</figcaption> : null}
      {spec.series.length > 1 ? (
        <div className="assistant-legend mono">
          {spec.series.map((s, i) => (
            <span key={i}>
              <i style={{ background: COLOURS[i % COLOURS.length] }} />
              {s.name}
            </span>
          ))}
        </div>
      ) : null}
      <div className="assistant-chart-area" ref={areaRef}>
        <svg viewBox={`0 0 ${w} ${h}`} height={h} width={w} role="img" aria-label={spec.title} onPointerMove={onMove} onPointerLeave={() => setHover([])}>
          <g className="assistant-chart-grid">
            {layout.yTicks.map((t, i) => (
              <g key={i}>
                <line x1={plot.left} x2={plot.right} y1={t.y} y2={t.y} />
                <text x={plot.left - 4} y={t.y} textAnchor="end" dominantBaseline="middle">
                  {t.text}
                </text>
              </g>
            ))}
            <line className="assistant-chart-axis" x1={plot.left} x2={plot.right} y1={plot.bottom} y2={plot.bottom} />
            {layout.xTicks.map((t, i) => (
              <g key={i}>
                <line className="assistant-chart-axis" x1={t.x} x2={t.x} y1={plot.bottom} y2={plot.bottom + 3} />
                <text x={t.labelX} y={plot.bottom + 13} textAnchor="middle">
                  {t.lines.map((line, li) => (
                    <tspan key={li} x={t.labelX} dy={li === 0 ? 0 : 10}>
                      {line}
                    </tspan>
                  ))}
                </text>
              </g>
            ))}
            {layout.yTitle && spec.yaxis ? (
              <text className="assistant-chart-title" x={layout.yTitle.x} y={layout.yTitle.y} textAnchor="middle" dominantBaseline="middle" transform={`rotate(-90 ${layout.yTitle.x} ${layout.yTitle.y})`}>
                {spec.yaxis}
              </text>
            ) : null}
            {layout.xTitle && spec.xaxis ? (
              <text className="assistant-chart-title" x={layout.xTitle.x} y={layout.xTitle.y} textAnchor="middle">
                {spec.xaxis}
              </text>
            ) : null}
          </g>
          {layout.points.map((series, si) => {
            const colour = COLOURS[si % COLOURS.length]!;
            if (bar)
              return series.map((p) => (
                <rect key={`${si}-${p.index}`} x={p.x - layout.barWidth / 2} y={Math.min(p.y, layout.zeroY)} width={layout.barWidth * 0.9} height={Math.abs(layout.zeroY - p.y)} fill={colour} />
              ));
            const ordered = layout.kind === 'category' ? series : [...series].sort((a, b) => a.x - b.x);
            return (
              <g key={si}>
                <polyline points={ordered.map((p) => `${p.x},${p.y}`).join(' ')} fill="none" stroke={colour} strokeWidth={2} />
                {series.map((p) => (
                  <circle key={p.index} cx={p.x} cy={p.y} r={2} fill={colour} />
                ))}
              </g>
            );
          })}
          {at ? <line className="assistant-chart-cursor" x1={at.x} x2={at.x} y1={plot.top} y2={plot.bottom} /> : null}
        </svg>
        {at ? (
          <div className="assistant-chart-readout mono" style={{ left: `${(Math.min(at.x, w - 90) / w) * 100}%` }}>
            <div>{at.label}</div>
            {hover.map((p) => (
              <div key={p.series}>
                <i style={{ background: COLOURS[p.series % COLOURS.length] }} />
                {spec.series.length > 1 && spec.series[p.series]!.name ? `${spec.series[p.series]!.name}: ` : ''}
                {valueText(p.value)}
              </div>
            ))}
          </div>
        ) : null}
      </div>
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
    const [before, after] = t('signIn', { cloud: '{cloud}' }).split('{cloud}');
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
  const line = contextLine(ctx);
  return (
    <PanelSlot id="assistant">
      <div className="assistant-panel">
        {line ? (
          <div className="assistant-context muted">
            {t('context')}
            {line.kind === 'session' ? t('contextSession', { id: line.id }) : t('contextTrack', { id: line.id })}
          </div>
        ) : null}
        <div className="assistant-messages" ref={list} aria-live="polite">
          {state.messages.length === 0 ? (
            <div className="assistant-starters">
              <p className="muted">{t('tryAsking')}</p>
              {starterKeys(ctx, storedTutorial().isDemoMode).map((k) => (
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
