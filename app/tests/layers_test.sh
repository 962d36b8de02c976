#!/bin/bash
# The layers of App: the foundation (src/common) includes nothing of the folders above it, the
# message catalogue (src/l10n) nothing but the foundation, and the interface kit (src/ui/kit and
# qml/widgets) nothing of the views (src/ui/views): no header filed there, no QML type registered
# there. Prints every offending line and fails when there is one.
set -u
app=${1:?usage: layers_test.sh <app folder>}
cd "$app" || exit 2
failed=0

offend() {
    echo "$1"
    failed=1
}

# Includes of the given folders that name a folder of src outside the allowed ones.
check_includes() {
    local allowed=$1
    shift
    local line
    while IFS= read -r line; do
        offend "$line"
    done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$@" 2>/dev/null |
        grep -vE "#[[:space:]]*include[[:space:]]*\"($allowed)/")
}

check_includes 'common' $(find src/common -name '*.h' -o -name '*.cpp')
check_includes 'common|l10n' $(find src/l10n -name '*.h' -o -name '*.cpp')

kit_sources=$(find src/ui/kit -name '*.h' -o -name '*.cpp')
# The kit's sources may name their headers without the folder: a bare name of a views header counts too.
views_headers=$(find src/ui/views -name '*.h' -printf '%f\n' | sort -u)
while IFS= read -r line; do
    offend "$line"
done < <(grep -HnE '#[[:space:]]*include[[:space:]]*"ui/views/' $kit_sources)
bare=$(echo $views_headers | sed 's/\./\\./g; s/ /|/g')
while IFS= read -r line; do
    offend "$line"
done < <(grep -HnE "#[[:space:]]*include[[:space:]]*\"($bare)\"" $kit_sources)

# The QML names the views' C++ registers: classes marked QML_ELEMENT or QML_SINGLETON, and names
# given with QML_NAMED_ELEMENT.
views_types=$(find src/ui/views -name '*.h' -exec awk '
    /^[[:space:]]*(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*/ {
        name = $2; sub(/[^A-Za-z0-9_].*/, "", name)
    }
    /QML_NAMED_ELEMENT\(/ { n = $0; sub(/.*QML_NAMED_ELEMENT\(/, "", n); sub(/\).*/, "", n); print n; next }
    /QML_(ELEMENT|SINGLETON)/ && name != "" { print name }
' {} + | sort -u)
widgets_qml=$(find qml/widgets -maxdepth 1 -name '*.qml' ! -name 'tst_*')
types=$(echo $views_types | sed 's/ /|/g')
while IFS= read -r line; do
    offend "$line (a type of the views)"
done < <(grep -HnwE "($types)" $widgets_qml)

exit $failed
