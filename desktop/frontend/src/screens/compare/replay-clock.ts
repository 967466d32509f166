// The compare screen's replay runs on the shared replay clock.
export * from '@/lib/replay/clock';
