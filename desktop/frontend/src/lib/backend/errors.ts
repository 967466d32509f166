// The failures of the local API client, each a named error the screens can tell apart.

export class ApiStatusError extends Error {
  override name = 'ApiStatusError';
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export class ApiCodeError extends Error {
  override name = 'ApiCodeError';
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | undefined,
    readonly field: string | undefined,
  ) {
    super(message);
  }
}

export class SessionChangedError extends Error {
  override name = 'SessionChangedError';
}

export class SessionNotFoundError extends Error {
  override name = 'SessionNotFoundError';
}

export type LabelRefusal = 'tooLong' | 'control';

export class LabelSaveError extends Error {
  override name = 'LabelSaveError';
  constructor(
    message: string,
    readonly refusal: LabelRefusal | null = null,
  ) {
    super(message);
  }
}

export class TrackDeleteRefusedError extends Error {
  override name = 'TrackDeleteRefusedError';
}

export class SetupSaveError extends Error {
  override name = 'SetupSaveError';
  constructor(
    message: string,
    readonly status: number,
    readonly sentence: string | null,
  ) {
    super(message);
  }
}

export class SessionWeatherError extends Error {
  override name = 'SessionWeatherError';
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | undefined,
  ) {
    super(message);
  }
}

export class AgeAnswersError extends Error {
  override name = 'AgeAnswersError';
  constructor(
    message: string,
    readonly status: number | null,
    readonly driverId: string | null,
  ) {
    super(message);
  }
}

export type ReplayVideoReason = 'not_on_computer' | 'sync_points_out_of_order' | 'failed';

export class ReplayVideoUnavailableError extends Error {
  override name = 'ReplayVideoUnavailableError';
  constructor(
    message: string,
    readonly reason: ReplayVideoReason,
    readonly status: number,
  ) {
    super(message);
  }
}

export class RadarRequestError extends Error {
  override name = 'RadarRequestError';
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | undefined,
  ) {
    super(message);
  }
}

export function replayVideoReason(value: unknown): ReplayVideoReason {
  return value === 'not_on_computer' || value === 'sync_points_out_of_order' ? value : 'failed';
}
