// The back end's refusals of the Library, Settings and video-folder screens. Each English
// message is the sentence the back end sends, to the letter, with a named slot where the back
// end puts a folder, a file, a size or another text: the page reads a refusal against these
// messages and words it in its own language (lib/backend/refusals.ts). Plain slots only: no
// plural or select, so that a message reads back as the sentence it stands for.
import type { MessageTree } from './catalogue';

export const refusalsEn: MessageTree = {
  controlCharacters: 'A path cannot hold control characters such as NUL bytes, tabs or line breaks.',
  videosMoving: 'The videos are moving to another folder. Try again when the move has finished.',
  filesChanging: "A video import or another change to the library's files is running. Try again when it has finished.",
  devBuild: 'Velmora Dev does not change the files of the installed Velmora.',
  libraryNotAvailable: 'The library is not available.',
  notAFolder: '{path} is a file, not a folder. Choose another folder.',
  linkLoop: '{path} is a symbolic link that leads back to itself. Choose another folder.',
  pathTooLong: 'A path cannot be longer than {max} bytes.',
  tooManyPaths: 'At most 10,000 files or folders can be given at once. Pick fewer and try again.',
  library: {
    fullPath: 'choose a folder by its full path',
    insideVideoFolder: 'The library folder cannot be inside the video folder.',
    insideLibraryFolder: 'The library folder cannot be inside the current library folder.',
    cannotCreate: 'cannot create {path}: {error}',
    noSpace: 'the new folder has {free} free and the session files need {need}; keep at least 1 GiB free',
    notMoved: 'the files could not be moved: {error}',
    nameTaken: 'schema: a file named {name} already exists in the new folder',
    notReachable: 'The library folder {dir} is not reachable. Connect the drive or choose another folder.',
  },
  videoFolder: {
    fullPath: 'Choose a folder by its full path.',
    cannotCreate: 'The folder {dir} cannot be created: {error}.',
    holdsLibrary: 'The video folder cannot hold the library folder. Choose another folder.',
    noSpace: 'The move needs {needed} free on the drive of {dir}, and {free} is free.',
    nested: 'The new video folder cannot be inside the current video folder or hold it. Choose another folder.',
    taken: '{dir} already holds a file named {name}. Choose an empty folder.',
    link: 'The video folder holds a link ({path}). Replace it with the files, then move.',
    stopped: 'The move was stopped. The videos stay in {dir}.',
    mismatch: 'The copy of {file} did not match the original, so nothing moved. The videos stay in {dir}.',
    added: 'A video was added during the move, so nothing moved. The videos stay in {dir}.',
    notMoved: 'The videos could not be moved: {error}. The videos stay in {dir}.',
    earlierMove: 'The earlier move from {from} is not finished. Connect {drive} and start Velmora again, or move later.',
    notReachable: 'The video folder {dir} is not reachable. Connect the drive or choose another video folder.',
  },
  tyreMakes: {
    unreadable: 'The make could not be read.',
    empty: 'The name of a make must not be empty.',
    tooLong: 'The name of a make is longer than {max} characters.',
    invisible: 'The name of a make must not hold a line break or another invisible character.',
    unstorable: 'The name of a make must not hold a character that cannot be stored in a form that every device shows.',
    signIn: 'Sign in to the cloud on this computer to use this.',
  },
};
