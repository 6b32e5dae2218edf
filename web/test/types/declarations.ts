// companion.d.ts is what a web developer's editor and compiler see; companion.js is what runs.
// The compiler checks here that they describe the same module. "#implementation" is mapped by
// tsconfig.json to the .js file itself: an import of "../../companion.js" resolves to the .d.ts.
import * as implementation from "#implementation";
import * as declared from "../../companion.js";

// Every declared export exists, with a type the declaration promises.
export const conforms: typeof declared = implementation;

// Nothing is exported that the declarations leave out.
type Undeclared = Exclude<keyof typeof implementation, keyof typeof declared>;
export const complete: [Undeclared] extends [never] ? true : Undeclared = true;
