// The report templates the program ships: their file names in the data
// folder and the copies compiled into the program.
#pragma once

#include <string>
#include <vector>

namespace brask::messaging {

// "repList.rtm", "repSList.rtm", "repNocom.rtm", "repCocom.rtm",
// "repRefer.rtm", "repCrmd.rtm", "repBday.rtm", "repMail2.rtm".
const std::vector<std::string>& DefaultReportTemplateNames();
// The shipped bytes of one of them; empty for another name.
std::string DefaultReportTemplate(const std::string& name);
// Writes each shipped template that the folder lacks (names compared
// without regard to case) and returns the names written; a template the
// folder already has is never replaced, one that cannot be written is
// left out (the report then says "Report file ... not found").
std::vector<std::string> InstallDefaultReportTemplates(const std::string& dataDir);

}  // namespace brask::messaging
