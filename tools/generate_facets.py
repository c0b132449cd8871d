#!/usr/bin/env python3
"""Writes the country and language lists of the station search dialog.

Reads Debian's iso-codes data (package "iso-codes": the JSON tables in
share/iso-codes/json and their translations in share/locale/<lang>/LC_MESSAGES)
and writes assets/country.json and assets/language.json. The output is
committed; run this again after an iso-codes update and review the diff.

Each file is a JSON array of objects with the keys, in this order:
  "value"    what the catalogue's filter accepts;
  "english"  the English display name;
  "names"    display names by UI language code, in the order
             zh, en, de, fr, es, pt, nl, sv, nb, da. "en" is the English name;
             a language without an iso-codes translation is left out rather
             than filled with English.
The arrays are sorted by English name (ignoring case and accents).

Countries: every ISO 3166-1 entry. "value" is the upper-case alpha-2 code;
the English name is iso-codes' common name when it has one ("Bolivia", not
"Bolivia, Plurinational State of"), else its name.

Languages: the station catalogue filters by lower-case English language names
("english", "german", "chinese", "norwegian", ...), so "value" is the English
name of each ISO 639-2 language that has an alpha-2 code, lower-cased. The
English name is the first of iso-codes' ";"-separated names that is not an
inverted form ("Norwegian Bokmål" rather than "Bokmål, Norwegian", "North
Ndebele" rather than "Ndebele, North"); when every name is inverted, the part
before the comma ("Greek, Modern (1453-)" gives "Greek"). A trailing
parenthesised qualifier is dropped ("Occitan (post 1500)" gives "Occitan").
The local demo cloud in tools/devcloud uses the same values.

Only Debian's python3 is needed.

Usage: generate_facets.py [--iso-codes DIR] [--locale DIR] [--out DIR]
"""

import argparse
import gettext
import json
import os
import re
import sys
import unicodedata

UI_LANGUAGES = ["zh", "en", "de", "fr", "es", "pt", "nl", "sv", "nb", "da"]

# Message catalogue directories to try for each UI language, best first. A
# string missing from the first is looked up in the next.
CATALOGUE_DIRS = {
    "zh": ["zh_CN"],
    "de": ["de"],
    "fr": ["fr"],
    "es": ["es"],
    "pt": ["pt", "pt_PT"],
    "nl": ["nl"],
    "sv": ["sv"],
    "nb": ["nb", "nb_NO"],
    "da": ["da"],
}


class _Untranslated(gettext.NullTranslations):
    """End of a fallback chain: tells "no translation" apart from a
    translation that happens to equal the English text."""

    def gettext(self, message):
        return None


class Catalogue:
    """The translations of one iso-codes domain for one UI language."""

    def __init__(self, locale_dir, domain, directories):
        self._chain = None
        for directory in directories:
            path = os.path.join(locale_dir, directory, "LC_MESSAGES", domain + ".mo")
            if not os.path.exists(path):
                continue
            with open(path, "rb") as stream:
                translations = gettext.GNUTranslations(stream)
            if self._chain is None:
                self._chain = translations
            else:
                self._chain.add_fallback(translations)
        if self._chain is not None:
            self._chain.add_fallback(_Untranslated())

    def lookup(self, message):
        """The translation of `message`, or None."""
        if self._chain is None or not message:
            return None
        text = self._chain.gettext(message)
        return text.strip() if text and text.strip() else None


def catalogues(locale_dir, domain):
    return {lang: Catalogue(locale_dir, domain, dirs) for lang, dirs in CATALOGUE_DIRS.items()}


def sort_key(english):
    decomposed = unicodedata.normalize("NFKD", english)
    plain = "".join(c for c in decomposed if not unicodedata.combining(c))
    return (plain.casefold(), english)


def option(value, english, translated):
    names = {}
    for lang in UI_LANGUAGES:
        if lang == "en":
            names["en"] = english
        elif translated.get(lang):
            names[lang] = translated[lang]
    return {"value": value, "english": english, "names": names}


def load_table(iso_dir, name, key):
    with open(os.path.join(iso_dir, "json", name), encoding="utf-8") as stream:
        return json.load(stream)[key]


def countries(iso_dir, locale_dir):
    cats = catalogues(locale_dir, "iso_3166-1")
    result = []
    for entry in load_table(iso_dir, "iso_3166-1.json", "3166-1"):
        english = entry.get("common_name") or entry["name"]
        translated = {}
        for lang, cat in cats.items():
            translated[lang] = cat.lookup(entry.get("common_name")) or cat.lookup(entry["name"])
        result.append(option(entry["alpha_2"].upper(), english, translated))
    return result


_QUALIFIER = re.compile(r"\s*\([^()]*\)$")


def english_language_name(iso_name):
    parts = [p.strip() for p in iso_name.split(";") if p.strip()]
    chosen = next((p for p in parts if "," not in p), parts[0].split(",")[0])
    return _QUALIFIER.sub("", chosen).strip()


def first_name(translation):
    if translation is None:
        return None
    return translation.split(";")[0].strip() or None


def languages(iso_dir, locale_dir):
    cats2 = catalogues(locale_dir, "iso_639-2")
    cats3 = catalogues(locale_dir, "iso_639-3")
    # ISO 639-3 has one plain name per language ("Spanish" where 639-2 says
    # "Spanish; Castilian"), so its translation is preferred when there is one.
    names3 = {e["alpha_3"]: e["name"] for e in load_table(iso_dir, "iso_639-3.json", "639-3")}
    result = []
    for entry in load_table(iso_dir, "iso_639-2.json", "639-2"):
        if "alpha_2" not in entry:
            continue
        english = english_language_name(entry["name"])
        name3 = names3.get(entry["alpha_3"])
        translated = {}
        for lang in cats2:
            plain = cats3[lang].lookup(name3)
            full = cats2[lang].lookup(entry["name"])
            # Some catalogues "translate" a name by copying the English text; a
            # real translation from the other table wins over such a copy.
            if plain and plain != name3:
                choice = plain
            elif full and full != entry["name"]:
                choice = full
            else:
                choice = plain or full
            translated[lang] = first_name(choice)
        result.append(option(english.lower(), english, translated))
    return result


def finish(options, kind):
    seen = set()
    for item in options:
        if not item["value"] or item["value"] in seen:
            sys.exit("generate_facets: %s value %r is empty or repeated" % (kind, item["value"]))
        seen.add(item["value"])
    return sorted(options, key=lambda item: sort_key(item["english"]) + (item["value"],))


def write(path, options):
    # One option per line keeps the committed diff of an update readable.
    lines = [json.dumps(item, ensure_ascii=False) for item in options]
    text = "[\n" + ",\n".join(lines) + "\n]\n"
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(tmp, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iso-codes", default="/usr/share/iso-codes")
    parser.add_argument("--locale", default="/usr/share/locale")
    parser.add_argument("--out", default=os.path.join(here, os.pardir, "assets"))
    args = parser.parse_args()

    country_list = finish(countries(args.iso_codes, args.locale), "country")
    language_list = finish(languages(args.iso_codes, args.locale), "language")
    write(os.path.join(args.out, "country.json"), country_list)
    write(os.path.join(args.out, "language.json"), language_list)
    print("generate_facets: %d countries, %d languages" % (len(country_list), len(language_list)))


if __name__ == "__main__":
    main()
