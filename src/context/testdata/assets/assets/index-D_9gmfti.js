export const service = { name: "service chunk" };
