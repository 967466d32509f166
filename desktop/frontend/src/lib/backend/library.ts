// The library's named commands as the screens call them, each with its answer typed once.
import { invoke } from './commands';
import type {
  DeviceAssignment,
  ImportReport,
  LibraryDirChange,
  LibraryFacts,
  LibrarySessionRow,
  SessionVideoStatus,
  VideoDirChange,
  VideoMovePlan,
} from './types';

export const library = {
  listSessions: () => invoke<LibrarySessionRow[]>('list_sessions'),
  info: () => invoke<LibraryFacts>('library_info'),
  pickFiles: () => invoke<string[]>('pick_files'),
  pickFolder: () => invoke<string | null>('pick_folder'),
  importPaths: (files: readonly string[], driverName: string | null = null) =>
    invoke<ImportReport[]>('import_paths', { files: [...files], driverName }),
  deviceAssignment: (serial: string, onDate: string) => invoke<DeviceAssignment | null>('device_assignment', { serial, onDate }),
  setDeviceAssignment: (serial: string, driverName: string, validFrom: string) =>
    invoke<null>('set_device_assignment', { kind: 'mychron', serial, driverName, kartProfileId: null, validFrom }),
  setSessionPilot: (sessionId: string, driverName: string) => invoke<null>('set_session_pilot', { sessionId, driverName }),
  // The refusals of a library folder change that need no change to judge: null when the
  // folder may be the library folder, else the refusal's sentence as a failure.
  checkLibraryDir: (path: string) => invoke<null>('check_library_dir', { path }),
  setLibraryDir: (path: string) => invoke<LibraryDirChange>('set_library_dir', { path }),
  planVideoMove: (path: string) => invoke<VideoMovePlan>('plan_video_move', { path }),
  setVideoDir: (path: string) => invoke<VideoDirChange>('set_video_dir', { path }),
  cancelVideoMove: () => invoke<null>('cancel_video_move'),
  listRecordings: () => invoke<unknown[]>('list_recordings_cmd'),
  sessionVideoStatuses: () => invoke<SessionVideoStatus[]>('session_video_statuses'),
};

// The dispatcher's answer for a command that this build of the program does not have yet.
export function isMissingCommand(error: string, command: string): boolean {
  return error === `Command ${command} not found`;
}
