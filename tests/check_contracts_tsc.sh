#!/bin/sh
# Exports the contract files and type-checks them with tsc, with the page
# code of tests/contract_pages/ written against them.
# Arguments: backend program, TypeScript install prefix, work folder.
set -eu
backend=$1
tsdir=$2
work=$3
tsc="$tsdir/node_modules/.bin/tsc"
if [ ! -x "$tsc" ]; then
  echo "TypeScript is not installed at $tsdir: run scripts/setup.sh (it installs the pinned version there)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/runtime"
"$backend" --export-contracts "$work/out/actions.ts"
test -s "$work/out/actions.ts"
test -s "$work/out/action-calls.ts"
# The client module the calls file imports, reduced to its signatures.
cat > "$work/runtime/operations.ts" <<'TS'
export type OperationOptions = { timeout_ms?: number };
export type OperationReadOptions = OperationOptions & { enabled?: boolean };
export type OperationDescriptor = { id: string; route: string; kind: "read" | "write"; access: "session" | "terminal"; recorded: boolean };
export declare function requestOperation<Out>(op: OperationDescriptor, input: unknown, options?: OperationOptions): Promise<Out>;
export declare function useOperationRead<In, Out>(op: OperationDescriptor, input: In | null, options?: OperationReadOptions): { data: Out | undefined };
export declare function useOperationMutation<In, Out>(op: OperationDescriptor, options?: OperationOptions): (input: In) => Promise<Out>;
TS
# Page code written against the contract: it must type-check as well.
mkdir -p "$work/pages"
cp "$(dirname "$0")"/contract_pages/*.ts "$work/pages/"
# The web pages' page registry, which page-code types refer to.
mkdir -p "$work/core/navigation"
echo '{"home": {}, "orders": {}}' > "$work/core/navigation/page-registry.json"
cat > "$work/tsconfig.json" <<'JSON'
{
  "compilerOptions": {
    "strict": true, "noEmit": true, "target": "ES2020", "module": "ESNext", "moduleResolution": "bundler",
    "baseUrl": ".", "paths": { "@/*": ["./*"] }, "isolatedModules": true, "resolveJsonModule": true
  },
  "files": ["out/actions.ts", "out/action-calls.ts"], "include": ["pages/*.ts"]
}
JSON
"$tsc" --noEmit -p "$work/tsconfig.json"
echo "contract files accepted by tsc"
