// The rules of the frame's age question that do not need React: which drivers it asks about,
// the group each answer carries, when the answers may be saved and the body that sends them.
import type { DriverCard, DriverDetails } from '@/lib/backend/people';
import { ageGroupFromBirth, isAgeGroup, type AgeGroup } from '@/lib/drivers/model';

export interface AskedDriver {
  id: string;
  name: string;
  dateOfBirth: string | null;
  // Null when the details did not answer: the row then warns of nothing.
  details: DriverDetails | null;
}

export interface AgeAnswer {
  dateOfBirth: string | null;
  choice: AgeGroup | null;
  guardian: boolean;
  // The typed date is not a date: the answer waits until it is one or is cleared.
  birthInvalid: boolean;
}

export function emptyAnswer(driver: AskedDriver): AgeAnswer {
  return { dateOfBirth: driver.dateOfBirth, choice: null, guardian: false, birthInvalid: false };
}

// The drivers without an age group, in the list's order.
export function driversToAsk(list: unknown): DriverCard[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (d): d is DriverCard => !!d && typeof d === 'object' && typeof (d as DriverCard).id === 'string' && !isAgeGroup((d as DriverCard).age_group),
  );
}

function trimmedBirth(answer: AgeAnswer): string | null {
  const text = answer.dateOfBirth?.trim() ?? '';
  return text === '' ? null : text;
}

// A date of birth decides the group; without one the choice does.
export function answerGroup(answer: AgeAnswer, now: Date = new Date()): AgeGroup | null {
  return ageGroupFromBirth(trimmedBirth(answer), now) ?? (trimmedBirth(answer) === null ? answer.choice : null);
}

export function groupSetByBirth(answer: AgeAnswer, now: Date = new Date()): boolean {
  return ageGroupFromBirth(trimmedBirth(answer), now) !== null;
}

export function canSaveAnswers(drivers: readonly AskedDriver[], answers: Readonly<Record<string, AgeAnswer>>, now: Date = new Date()): boolean {
  if (drivers.length === 0) return false;
  return drivers.every((d) => {
    const answer = answers[d.id] ?? emptyAnswer(d);
    if (answer.birthInvalid) return false;
    const group = answerGroup(answer, now);
    if (group === null) return false;
    return group !== 'under_14' || answer.guardian;
  });
}

export interface AgeAnswerBody {
  driver_id: string;
  age_group: AgeGroup | null;
  date_of_birth: string | null;
  guardian_confirmed: boolean;
}

export function answersBody(drivers: readonly AskedDriver[], answers: Readonly<Record<string, AgeAnswer>>, now: Date = new Date()): { answers: AgeAnswerBody[] } {
  return {
    answers: drivers.map((d) => {
      const answer = answers[d.id] ?? emptyAnswer(d);
      const group = answerGroup(answer, now);
      return { driver_id: d.id, age_group: group, date_of_birth: trimmedBirth(answer), guardian_confirmed: group === 'under_14' && answer.guardian };
    }),
  };
}

// The driver that a refusal of the batch names, when it is one of the dialog's.
export function refusedDriver(status: number | null, body: unknown, drivers: readonly AskedDriver[]): { id: string; message: string } | null {
  if (status !== 422 || !body || typeof body !== 'object') return null;
  const { driver_id: id, error } = body as { driver_id?: unknown; error?: unknown };
  if (typeof id !== 'string' || typeof error !== 'string' || error === '') return null;
  return drivers.some((d) => d.id === id) ? { id, message: error } : null;
}
