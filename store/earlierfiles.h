#pragma once

// The first start with the record of written files (WrittenFiles): the packages and working
// files that the saved lists of an earlier version name are taken into the record as they are
// found, so that they stay the user's to install, resume and delete. A file is taken in only
// when it looks like what the program makes, where the program makes it:
// - it lies directly in the download folder or a recorded one (DownloadFolders), is a regular
//   file reached through no link, and its name is not hidden;
// - a package (a downloaded row, a finished task) has exactly the row's size, and that size is
//   not 0, and begins as every package does (a zip entry's header);
// - a working file (an unfinished task) is named "*.tmp", has no other name, holds no more than
//   the task's size, and is empty or begins as a package does.
// The record is written then, even empty: from the next start on only the record decides.
class EarlierFiles
{
public:
    // Does nothing once the record exists in the data folder.
    static void takeIn();

private:
    EarlierFiles() = delete;
};
