/*
 * Reads the shipped report templates from the program's Qt resources and copies into a data folder
 * those it lacks. The installer walks the name list, so a template needs both an entry there and a
 * resource of the same name under :/reports/.
 */
#include "app/messaging/report_templates.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include "platform/os/env.h"

namespace brask::messaging {

const std::vector<std::string>& DefaultReportTemplateNames() {
  static const std::vector<std::string> names = {"repList.rtm",  "repSList.rtm", "repNocom.rtm", "repCocom.rtm",
                                                 "repRefer.rtm", "repCrmd.rtm",  "repBday.rtm",  "repMail2.rtm"};
  return names;
}

std::string DefaultReportTemplate(const std::string& name) {
  QFile file(QStringLiteral(":/reports/") + QString::fromStdString(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

std::vector<std::string> InstallDefaultReportTemplates(const std::string& dataDir) {
  os::Env* env = os::Env::Default();
  const std::string dir = dataDir.empty() ? "." : dataDir;
  std::vector<std::string> written;
  for (const std::string& name : DefaultReportTemplateNames()) {
    // ResolveName serves the existence test only; a missing template is written under its name as
    // listed.
    const std::string path = env->ResolveName(dir + "/" + name);
    if (env->FileExists(path)) continue;
    const std::string bytes = DefaultReportTemplate(name);
    if (bytes.empty()) continue;
    // Written under a temporary name and renamed, so no half template is
    // ever seen; the resource's read-only mode is not copied.
    QSaveFile out(QString::fromStdString(dir + "/" + name));
    if (!out.open(QIODevice::WriteOnly)) continue;
    // After a short write commit is not called, and QSaveFile drops its temporary file when it
    // goes out of scope.
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) continue;
    if (out.commit()) written.push_back(name);
  }
  return written;
}

}  // namespace brask::messaging
