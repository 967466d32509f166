// Whether the video drive is connected, and the link to a recording's alignment page.
import { useVideoDrive } from '@/lib/backend/status';

export interface DriveStatus {
  reachable: boolean;
  volumeName: string | null;
}

// Reads `library_info` once and then follows "video-drive-status"; reachable until told.
export function useVideoDriveReachability(): DriveStatus {
  const drive = useVideoDrive();
  return { reachable: drive?.video_reachable ?? true, volumeName: drive?.video_volume_name ?? null };
}

export function alignmentLink(video: { local_recording_id?: string | null }, sessionId: string): string | null {
  const id = video.local_recording_id;
  if (typeof id !== 'string' || id === '') return null;
  return `/recordings/${encodeURIComponent(id)}/align?session=${encodeURIComponent(sessionId)}`;
}
