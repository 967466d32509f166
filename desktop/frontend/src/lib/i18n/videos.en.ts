// The video screens' texts: the import table, the session video area and its actions.
import type { MessageTree } from './catalogue';

export const videosEn: MessageTree = {
  videoImport: {
    title: 'Import video',
    intro: 'The camera\'s files are copied into this computer\'s library. The card is not changed.',
    reading: 'Reading the files',
    drop: 'Drop files or a folder anywhere in this window, or:',
    chooseFiles: 'Choose files',
    chooseFolder: 'Choose a folder instead',
    noFiles: 'No video files were found.',
    manyCameras: 'More than one new camera is on this card. The drivers are not saved for them.',
    colCamera: 'Camera',
    colRecorded: 'Recorded',
    colRecordedZone: 'Recorded ({zone})',
    colLength: 'Length',
    colSize: 'Size',
    colDriver: 'Driver',
    colSessions: 'Sessions this video covers',
    colState: 'State',
    colActions: 'Actions',
    allOfIt: 'all of it',
    firstPart: 'first {minutes} of {total} min',
    lastPart: 'last {minutes} of {total} min',
    middlePart: '{minutes} of {total} min',
    driverUnknown: 'driver not known',
    driverNotKnownYet: 'not known yet',
    logger: 'data logger {id}',
    anotherDriver: 'another driver',
    noSession: 'No session of the library lies in this video.',
    notSynced: 'not synced',
    syncPoints: '{count, plural, one {{countText} sync point} other {{countText} sync points}}',
    notSaved: ', not saved',
    notAttached: 'Not attached to a session',
    openLibrary: 'Open the Library',
    links: 'Writes {count, plural, one {{countText} link} other {{countText} links}}. Sync each session afterwards.',
    freeSpace: '{free} free on the drive that holds the library folder. The application keeps {floor} free.',
    noRoomNamed:
      'The drive "{drive}" has {free} free and the copy requires {needed}. Velmora also requires {floor} of free storage on this drive. To free up space, you can delete the files of older videos. Velmora will retain their links and sync points, so if you import them again later (it has to be the exact same file), everything will be restored. Make sure you have a copy of those files before you delete them.',
    noRoom:
      'The video drive has {free} free and the copy requires {needed}. Velmora also requires {floor} of free storage on this drive. To free up space, you can delete the files of older videos. Velmora will retain their links and sync points, so if you import them again later (it has to be the exact same file), everything will be restored. Make sure you have a copy of those files before you delete them.',
  },
  videoArea: {
    title: 'Video',
    empty: 'No video for this session yet.',
    readFailed: 'The video could not be read: {error}',
    synced: 'synced',
    notSynced: 'not synced',
    filesDeleted: 'files deleted',
    driveMissing: 'drive not connected',
    onDrive: 'on the drive {drive}',
    onVideoDrive: 'on the video drive',
    unknown: 'unknown',
    onlineUnavailable: 'Online videos cannot play in this window. Laps, charts and the map still work.',
  },
};

// The two-lap workspace's section texts (under `compare.videoSection`).
export const videoSectionEn: MessageTree = {
  playSection: 'Play section',
  looping: 'Looping section',
  alignment: 'Section start alignment',
  alignmentTitle: 'Both rows start at their own section entry. The faster row waits at the exit, then the section loops.',
  seam: 'That range crosses a seam or missing matched coverage.',
  endOfSection: 'End of section',
  resync: 'Resync to select or play a section.',
};
