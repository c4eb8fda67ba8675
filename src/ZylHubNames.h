#pragma once

#include <string>

/*  Installer identifiers of the products and the two vendor package prefixes.

    An installer identifier is what the catalogue hands to the installed-package records: either
    a full package identifier under one of the vendor prefixes, or a short installer name (with
    spaces and capitals) from which the records derive the candidate receipt identifiers.

    The constants are inline so that a table built from them during static initialisation in
    another file always sees them initialised.
*/

/** The first vendor package prefix (two labels, no trailing dot). */
inline const std::string ZylHubVendorPrefixFirst = "com.tesk";

/** The second vendor package prefix (three labels, no trailing dot). */
inline const std::string ZylHubVendorPrefixSecond = "jp.co.tesk";

inline const std::string InstallerID_Moxter3 = "com.tesk.pkg.Moxter3";
inline const std::string InstallerID_Moxter3Plugins = "com.tesk.pkg.Moxter3Plugins";
inline const std::string InstallerID_Brisa = "jp.co.tesk.brisa";
inline const std::string InstallerID_Corvina = "Corvina";
inline const std::string InstallerID_Dunelight = "Dunelight";
inline const std::string InstallerID_Embra = "Embra";
inline const std::string InstallerID_Fjordan = "Fjordan Strings";
inline const std::string InstallerID_Galevox = "com.tesk.pkg.Galevox";
inline const std::string InstallerID_Halden = "com.tesk.pkg.Halden";
inline const std::string InstallerID_Istra = "Istra";
inline const std::string InstallerID_Jovell = "jp.co.tesk.pkg.Jovell";
inline const std::string InstallerID_Kestrin = "Kestrin Drums";
inline const std::string InstallerID_Lumora = "Lumora";
inline const std::string InstallerID_Mirelle = "Mirelle";
inline const std::string InstallerID_Norvane = "com.tesk.pkg.Norvane";
inline const std::string InstallerID_Ostrel = "Ostrel";
inline const std::string InstallerID_Pavline = "Pavline";
inline const std::string InstallerID_Quillon = "Quillon";
inline const std::string InstallerID_Rendalo = "Rendalo";
inline const std::string InstallerID_Sylvar = "Sylvar";
inline const std::string InstallerID_Tessaly = "Tessaly";
inline const std::string InstallerID_Umbrello = "Umbrello";
inline const std::string InstallerID_Velwyn = "Velwyn";
inline const std::string InstallerID_Wrenna = "Wrenna";
inline const std::string InstallerID_Xyloe = "Xyloe";
inline const std::string InstallerID_Yarrowby = "Yarrowby";
inline const std::string InstallerID_Zephine = "Zephine";
inline const std::string InstallerID_TrioLink = "com.tesk.pkg.TrioLink";
inline const std::string InstallerID_Aurelle = "jp.co.tesk.aurelle";
