// The rows the program puts into its tables by itself: the rows a seeded
// table receives right after it is created, and the rows added when a
// table is opened and found to lack them (each only when missing, so a
// user's changes to existing rows are kept and a second opening adds
// nothing).
#pragma once

#include <functional>
#include <string>

namespace brask::data {
class TDataSet;
}
namespace brask::components {
class TBRDBDatabase;
}

namespace brask::shell {

struct TInstallationSettings;
struct TProgramState;

// Appends the default rows of a just-created seeded table (festival,
// fieldexp, maincol, mdaccess, salute, smserror, smsgate); nothing for
// another name.
void AppendSeedRows(components::TBRDBDatabase& database, const std::string& table,
                    const TInstallationSettings& settings);

// --- Rows added when a table is opened (each works on the open table) ---
// prefer: the one row when the table is empty (company name from state),
// then the import and duplicate-check fields filled when found empty.
void AddPreferenceRow(data::TDataSet& prefer, const TProgramState& state);
// mnpsmain: the two default accounts when the table is empty.
void AddDefaultUsers(data::TDataSet& mnpsmain, const TInstallationSettings& settings);
// town: the two default towns when the table is empty, numbered by
// nextNumber.
void AddDefaultTowns(data::TDataSet& town, const std::function<int()>& nextNumber);
// fieldexp: the catalogue rows whose fieldname is missing.
void AddMissingExportFields(data::TDataSet& fieldexp);
// maincol: the catalogue rows whose flddesc is missing (the engine
// numbers them).
void AddMissingGridColumns(data::TDataSet& maincol);
// smsgate: the INFOBLAST gateway when no row has that code, numbered one
// above the highest record.
void AddInfoblastGateway(data::TDataSet& smsgate);
// mnmodcod: every module of mdaccess whose code (modcode + modcodesub) is
// missing, with its description; level and group take their defaults.
void CopyMissingModules(data::TDataSet& mdaccess, data::TDataSet& mnmodcod);

// Every open-time row of a data folder, through the session "Default"
// (which gets the table password of state's settings first).
void AddOpenTimeRows(const std::string& directory, const TProgramState& state);

// A stored account password admits typed only when both are equal and
// the stored one is not empty: an account without a password cannot log
// in.
bool PasswordAllowsLogin(const std::string& stored, const std::string& typed);

}  // namespace brask::shell
