// Each technician's own certificate (its number and kind: "A&P", "Part-66 B2", ...), kept per user
// like the technician's name, and looked up by that name: technicians who share a PC account each
// keep theirs, and a record never gets another person's.
#pragma once
#include <QString>

struct TTechnicianCertificate {
    QString Number;
    QString Kind;
};

// Empty when none is kept for that name.
TTechnicianCertificate TechnicianCertificate(const QString& technician);
// An empty number and kind remove it.
void SaveTechnicianCertificate(const QString& technician, const TTechnicianCertificate& certificate);
