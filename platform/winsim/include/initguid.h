// Included before the GUID headers in the one translation unit that defines their GUIDs; the stand-in's GUID
// headers define them in every unit, so there is nothing to switch on.
#pragma once
