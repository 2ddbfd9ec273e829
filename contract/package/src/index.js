// Entry point of the contract package shared by the web user interface and the tool server.
export {};
